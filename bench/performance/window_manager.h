// A window manager on the run's own display, as a desktop has one: metacity without its
// compositor, so nothing but GTK's frame clock paces a window's paints.
#pragma once

namespace tessaron::bench {

// Starts it once for this process (stopped when the process ends); says so on stderr when metacity
// is not installed or did not take over the display within five seconds.
void ensureWindowManager();

}  // namespace tessaron::bench
