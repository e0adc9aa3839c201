// Asks before a pairing handed in from outside (a link opened in another program) starts the camera:
// the receiver's address, "Cancel", and the emphasised action that names the receiver.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <string>

#include "core/theme/app_theme.h"
#include "domain/models/pairing_info.h"
#include "tessaron/platform/future.h"

namespace tessaron {

class ConnectionConfirmationDialog : public Gtk::MessageDialog {
 public:
  static constexpr const char* kTitle = "Connect to Camera?";

  // parent: the program's window, or nullptr when the screen is not in one yet.
  ConnectionConfirmationDialog(Gtk::Window* parent, const PairingInfo& pairing);
  ~ConnectionConfirmationDialog() override;

  // True when "Connect…" closed the dialog; false for "Cancel", Escape, the window's close button, or
  // a dialog destroyed unanswered.
  Future<bool> answer() const { return answer_.future(); }

  static std::string contentText(const PairingInfo& pairing);
  static std::string connectLabel(const PairingInfo& pairing);

  Gtk::Button& cancelButton() { return *cancel_; }
  Gtk::Button& connectButton() { return *connect_; }

 protected:
  void on_response(int responseId) override;

 private:
  Completer<bool> answer_;
  Gtk::Button* cancel_ = nullptr;
  Gtk::Button* connect_ = nullptr;
};

}  // namespace tessaron
