// A window manager on the run's own display, as a desktop has one: metacity without its
// compositor, so nothing but GTK's frame clock paces a window's paints, or with it, as a
// compositing desktop paces them.
#pragma once

namespace tessaron::bench {

// Before ensureWindowManager: metacity composites the screen.
void useCompositingWindowManager();

// Starts it once for this process (stopped when the process ends); says so on stderr when metacity
// is not installed or did not take over the display within five seconds.
void ensureWindowManager();

}  // namespace tessaron::bench
