/*
 * Asks for one piece of text and hands it over through a future. Connect, Ctrl+Enter, Cancel and a
 * press outside all become a dialog response, and on_response turns that into a result and hides
 * the dialog. Pasting is asynchronous, so pendingPastes_ and submitAfterPaste_ let an early
 * Connect wait until the clipboard has answered. The field's height follows its font and is worked
 * out again when the style changes.
 */
#include "presentation/screens/camera/manual_link_dialog.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <algorithm>

#include "presentation/views/widgets.h"

namespace tessaron {
namespace {

constexpr int kFieldPadding = 10;

}  // namespace

ManualLinkDialog::ManualLinkDialog(Gtk::Window* parent) : Gtk::Dialog(kTitle, true) {
  if (parent) set_transient_for(*parent);
  set_resizable(false);
  // Asks GDK for button presses on the dialog's own window, which on_button_press_event needs.
  add_events(Gdk::BUTTON_PRESS_MASK);
  addStyleClass(*this, styles::kSurfaceDialog);

  Gtk::Box* content = get_content_area();
  content->set_spacing(10);
  content->set_margin_start(20);
  content->set_margin_end(20);
  content->set_margin_top(18);
  auto* title = makeLabel(kTitle, TextRole::sheetTitle);
  content->pack_start(*title, Gtk::PACK_SHRINK);

  // A multi-line field: a link wraps anywhere, Enter starts a new line, Ctrl+Enter connects.
  field_.set_wrap_mode(Gtk::WRAP_CHAR);
  // Tab moves the focus on to the buttons instead of typing a tab into the link.
  field_.set_accepts_tab(false);
  field_.set_left_margin(kFieldPadding);
  field_.set_right_margin(kFieldPadding);
  field_.set_top_margin(kFieldPadding);
  field_.set_bottom_margin(kFieldPadding);
  addStyleClass(field_, styles::kLinkField);
  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_size_request(kFieldWidth, -1);
  // The scroller grows with the text, between the two limits that fitFieldHeight sets.
  scroller->set_propagate_natural_height(true);
  scroller->add(field_);
  addStyleClass(*scroller, styles::kLinkFieldFrame);

  placeholder_.set_text(kPlaceholder);
  setTextRole(placeholder_, TextRole::bodySmall);
  addStyleClass(placeholder_, styles::kFaint);
  placeholder_.set_halign(Gtk::ALIGN_START);
  placeholder_.set_valign(Gtk::ALIGN_START);
  placeholder_.set_margin_start(kFieldPadding + 1);
  placeholder_.set_margin_top(kFieldPadding + 1);
  // Keeps show_all_children below from touching the label, whose visibility belongs to the
  // buffer's change handler. The field starts empty, so the label is shown by hand here.
  placeholder_.set_no_show_all(true);
  placeholder_.show();
  auto* fieldLayer = Gtk::manage(new Gtk::Overlay());
  fieldLayer->add(*scroller);
  fieldLayer->add_overlay(placeholder_);
  // A click on the placeholder goes through to the text field beneath it.
  fieldLayer->set_overlay_pass_through(placeholder_, true);
  content->pack_start(*fieldLayer, Gtk::PACK_SHRINK);

  auto* guidance = makeLabel(kGuidance, TextRole::caption);
  content->pack_start(*guidance, Gtk::PACK_SHRINK);

  cancel_ = add_button("Cancel", Gtk::RESPONSE_CANCEL);
  connect_ = add_button("Connect", Gtk::RESPONSE_ACCEPT);
  connect_->get_style_context()->add_class("suggested-action");
  connect_->get_style_context()->add_class("filled");
  if (Gtk::ButtonBox* actions = get_action_area()) {
    actions->set_margin_start(12);
    actions->set_margin_end(12);
    actions->set_margin_bottom(12);
    actions->set_spacing(8);
  }

  field_.get_buffer()->signal_changed().connect(
      [this] { placeholder_.set_visible(field_.get_buffer()->get_char_count() == 0); });
  // Our own paste, so that "Connect" right after Ctrl+V waits for the pasted text.
  g_signal_connect(field_.gobj(), "paste-clipboard", G_CALLBACK(+[](GtkTextView* view, gpointer self) {
                     // This handler runs before GTK's own paste; without the stop, the text would
                     // go in twice.
                     g_signal_stop_emission_by_name(view, "paste-clipboard");
                     static_cast<ManualLinkDialog*>(self)->pasteClipboard();
                   }),
                   this);
  field_.signal_key_press_event().connect(
      [this](GdkEventKey* event) {
        // Both the main Enter key and the keypad's count. Enter without Ctrl returns false and
        // reaches the text view, which starts a new line. The handler is connected to run before
        // the view's own, or Ctrl+Enter would get there first.
        const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
        if (!enter || !(event->state & GDK_CONTROL_MASK)) return false;
        response(Gtk::RESPONSE_ACCEPT);
        return true;
      },
      false);
  fitFieldHeight();
  field_.get_style_context()->signal_changed().connect([this] { fitFieldHeight(); });
  show_all_children();
  field_.grab_focus();
}

// Whoever waits on the future gets an answer even if the dialog is destroyed without a response.
ManualLinkDialog::~ManualLinkDialog() { result_.complete(std::nullopt); }

void ManualLinkDialog::fitFieldHeight() {
  // Two lines at least, four at most; longer text scrolls.
  auto metrics = field_.get_pango_context()->get_metrics(field_.get_pango_context()->get_font_description());
  // Pango measures in units of 1/PANGO_SCALE pixel. With a line of 18 pixels the limits become 2 *
  // 18 + 20 = 56 and 4 * 18 + 20 = 92.
  const int line = (metrics.get_ascent() + metrics.get_descent()) / PANGO_SCALE;
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(field_.get_parent());
  if (!scroller || line <= 0) return;
  scroller->set_min_content_height(2 * line + 2 * kFieldPadding);
  scroller->set_max_content_height(4 * line + 2 * kFieldPadding);
}

void ManualLinkDialog::on_show() {
  Gtk::Dialog::on_show();
  field_.grab_focus();
}

bool ManualLinkDialog::on_button_press_event(GdkEventButton* event) {
  // A modal dialog receives the presses aimed at the window under it: a press outside closes it.
  GdkWindow* own = get_window() ? get_window()->gobj() : nullptr;
  // Widgets inside the dialog may have GDK windows of their own, so the toplevel of the pressed
  // window is compared, not the window itself.
  if (own && event->window && gdk_window_get_toplevel(event->window) != own) {
    response(Gtk::RESPONSE_CANCEL);
    return true;
  }
  return Gtk::Dialog::on_button_press_event(event);
}

void ManualLinkDialog::pasteClipboard() {
  ++pendingPastes_;
  Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)
      ->request_text([this, alive = std::weak_ptr<bool>(alive_)](const Glib::ustring& text) {
        // alive_ goes with the dialog, so this test must come before any use of this.
        if (alive.expired()) return;
        --pendingPastes_;
        auto buffer = field_.get_buffer();
        // An empty answer inserts nothing, but it has been counted down above, so a waiting
        // Connect is not left hanging.
        if (!text.empty()) {
          // The selection is replaced, as in an ordinary paste.
          buffer->erase_selection(true, field_.get_editable());
          buffer->insert_interactive_at_cursor(text, field_.get_editable());
          field_.scroll_to(buffer->get_insert());
        }
        if (pendingPastes_ == 0 && submitAfterPaste_) response(Gtk::RESPONSE_ACCEPT);
      });
}

// An accept during a paste only sets a flag and leaves the dialog open. Ctrl+V followed at once by
// Connect gives pendingPastes_ = 1 and a return; the clipboard's answer brings it to 0 and sends
// the accept again, which now reads the full text. Any other response, such as closing the window,
// gives no text.
void ManualLinkDialog::on_response(int responseId) {
  if (responseId == Gtk::RESPONSE_ACCEPT) {
    if (pendingPastes_ > 0) {
      submitAfterPaste_ = true;
      return;
    }
    result_.complete(std::optional<std::string>(field_.get_buffer()->get_text()));
  } else {
    result_.complete(std::nullopt);
  }
  hide();
}

}  // namespace tessaron
