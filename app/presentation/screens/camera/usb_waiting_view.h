// The camera role over USB before a pairing has arrived: the receiver opens this device through the
// cable, so there is nothing to do but wait or choose another connection.
#pragma once

#include <gtkmm/box.h>

#include "presentation/screens/app_scope.h"

namespace tessaron {

class UsbWaitingView : public Gtk::Box {
 public:
  explicit UsbWaitingView(const AppScope& scope);
};

}  // namespace tessaron
