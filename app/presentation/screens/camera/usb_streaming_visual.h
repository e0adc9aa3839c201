// What a USB camera session shows while the phone's own sender carries the picture.
#pragma once

#include <gtkmm/box.h>

#include "core/theme/app_theme.h"

namespace tessaron {

class UsbStreamingVisual : public Gtk::Box {
 public:
  explicit UsbStreamingVisual(const AppThemeData& theme);
};

}  // namespace tessaron
