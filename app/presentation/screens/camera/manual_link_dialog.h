// The dialog in which the user pastes or types a pairing link: a multi-line field, focused at once,
// with Cancel and Connect. It does not check the text; a click outside it closes it with no result.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <memory>
#include <optional>
#include <string>

#include "core/theme/app_theme.h"
#include "tessaron/platform/future.h"

namespace tessaron {

class ManualLinkDialog : public Gtk::Dialog {
 public:
  static constexpr const char* kTitle = "Enter pairing link";
  static constexpr const char* kPlaceholder = "tessaron://connect?host=\u2026";
  static constexpr const char* kGuidance = "Copy this from the receiver screen.";
  static constexpr int kFieldWidth = 440;

  explicit ManualLinkDialog(Gtk::Window* parent);
  ~ManualLinkDialog() override;

  // The field's text as it was when "Connect" closed the dialog, untrimmed; none when it closed any
  // other way.
  Future<std::optional<std::string>> result() const { return result_.future(); }

  Gtk::TextView& field() { return field_; }
  Gtk::Button& cancelButton() { return *cancel_; }
  Gtk::Button& connectButton() { return *connect_; }
  const Gtk::Label& placeholder() const { return placeholder_; }

 protected:
  bool on_button_press_event(GdkEventButton* event) override;
  void on_show() override;
  void on_response(int responseId) override;

 private:
  void pasteClipboard();
  void fitFieldHeight();

  Gtk::TextView field_;
  Gtk::Label placeholder_;
  Gtk::Button* cancel_ = nullptr;
  Gtk::Button* connect_ = nullptr;
  Completer<std::optional<std::string>> result_;
  int pendingPastes_ = 0;
  // Lets a clipboard answer that arrives after the dialog has gone find out.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool submitAfterPaste_ = false;
};

}  // namespace tessaron
