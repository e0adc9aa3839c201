#include "presentation/screens/camera/connection_confirmation_dialog.h"

#include <gtkmm/label.h>

#include <vector>

#include "presentation/views/widgets.h"

namespace tessaron {

std::string ConnectionConfirmationDialog::contentText(const PairingInfo& pairing) {
  return "Do you want to connect to " + pairing.host + ":" + std::to_string(pairing.port) +
         " and start sharing your camera and microphone?";
}

std::string ConnectionConfirmationDialog::connectLabel(const PairingInfo& pairing) {
  return "Connect to " + pairing.host + " and start camera";
}

ConnectionConfirmationDialog::ConnectionConfirmationDialog(Gtk::Window* parent, const PairingInfo& pairing)
    : Gtk::MessageDialog(kTitle, false, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_NONE, true) {
  if (parent) set_transient_for(*parent);
  set_title(kTitle);
  set_secondary_text(contentText(pairing));
  addStyleClass(*this, styles::kSurfaceDialog);
  // The question in the page's type: the title large and bold, the details in grey.
  std::vector<Gtk::Widget*> texts = get_message_area()->get_children();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (auto* label = dynamic_cast<Gtk::Label*>(texts[i])) {
      setTextRole(*label, i == 0 ? TextRole::sheetTitle : TextRole::bodySmall);
    }
  }
  cancel_ = add_button("Cancel", Gtk::RESPONSE_CANCEL);
  connect_ = add_button(connectLabel(pairing), Gtk::RESPONSE_ACCEPT);
  connect_->get_style_context()->add_class("suggested-action");
  connect_->get_style_context()->add_class("filled");
  // Apart from each other and from the dialog's edges, as the page's buttons are.
  addStyleClass(*cancel_, styles::kDialogCancel);
  addStyleClass(*connect_, styles::kDialogConfirm);
  // A link can be opened by any program (a web page too), so a stray Enter must not start sharing.
  cancel_->grab_focus();
}

ConnectionConfirmationDialog::~ConnectionConfirmationDialog() { answer_.complete(false); }

void ConnectionConfirmationDialog::on_response(int responseId) {
  answer_.complete(responseId == Gtk::RESPONSE_ACCEPT);
  hide();
}

}  // namespace tessaron
