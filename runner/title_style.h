// How the window shows its title.
#pragma once

namespace tessaron::runner {

enum class TitleStyle { kPlainTitle, kHeaderBar };

// A plain title only on an X11 screen whose window manager is not GNOME Shell; a header bar
// everywhere else (Wayland included). wmName may be null.
TitleStyle chooseTitleStyle(bool isX11Screen, const char* wmName);

}  // namespace tessaron::runner
