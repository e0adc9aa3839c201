/*
 * Keeps a sliding band in step with the message bar queue. Each change of the queue runs sync(),
 * which slides the band away, leaves it alone or builds a new bar. The queue's serial decides
 * whether the bar is new, and the buttons act on the queue rather than on the band.
 */
#include "presentation/views/message_bar_host.h"

#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {

MessageBarHost::MessageBarHost(MessageBars& bars, const AppThemeData& theme) : bars_(bars), theme_(theme) {
  set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
  set_transition_duration(250);
  set_valign(Gtk::ALIGN_END);
  set_halign(Gtk::ALIGN_FILL);
  add(column_);
  subscription_ = ListenerSubscription(bars_, [this] { sync(); });
  // Picks up a bar that was already showing before this host existed.
  sync();
  show_all();
}

void MessageBarHost::sync() {
  const MessageBar* bar = bars_.current();
  if (!bar) {
    // The old bar stays drawn while it slides away; nothing in it can be pressed any more.
    if (Gtk::Widget* old = column_.get_child()) old->set_sensitive(false);
    set_reveal_child(false);
    // Serials of shown bars start at 1, so 0 makes the next bar count as new. The pointers are
    // cleared while the old widgets are still sliding away, so the accessors already report no
    // bar.
    shownSerial_ = 0;
    text_ = nullptr;
    action_ = nullptr;
    close_ = nullptr;
    return;
  }
  // An equal serial means this bar is already drawn, so its widgets, and any focus in them, are
  // kept.
  if (bars_.currentSerial() == shownSerial_) return;
  shownSerial_ = bars_.currentSerial();

  if (Gtk::Widget* old = column_.get_child()) {
    column_.remove();
    delete old;
  }
  auto* box = new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8);
  addStyleClass(*box, styles::kMessageBar);
  if (bar->tone == MessageBarTone::failure) addStyleClass(*box, styles::kFailure);
  if (bar->tone == MessageBarTone::notice) addStyleClass(*box, styles::kNotice);
  if (!bar->icon.empty()) {
    const Color iconColor = bar->tone == MessageBarTone::notice ? theme_.colorScheme.primary : theme_.snackBar.content;
    Gtk::Image* icon = makeIcon(bar->icon, 20, iconColor);
    icon->set_valign(Gtk::ALIGN_CENTER);
    box->pack_start(*icon, Gtk::PACK_SHRINK);
  }
  text_ = makeLabel(bar->text, TextRole::strongLabel);
  text_->set_line_wrap(true);
  text_->set_valign(Gtk::ALIGN_CENTER);
  text_->set_margin_top(8);
  text_->set_margin_bottom(8);
  box->pack_start(*text_, Gtk::PACK_EXPAND_WIDGET);
  // A bar without an action must not keep the pointer to the previous bar's button.
  action_ = nullptr;
  if (bar->action) {
    action_ = Gtk::manage(new Gtk::Button(bar->action->label));
    action_->set_valign(Gtk::ALIGN_CENTER);
    // The queue drops the bar before it runs the action's callback.
    action_->signal_clicked().connect([this] { bars_.pressAction(); });
    box->pack_start(*action_, Gtk::PACK_SHRINK);
  }
  close_ = makeIconButton(icons::close, "Dismiss", [this] { bars_.hideCurrent(); });
  box->pack_start(*close_, Gtk::PACK_SHRINK);
  column_.add(*Gtk::manage(box));
  // The new widgets start hidden in GTK 3, and the constructor's show_all() reached only what
  // existed then.
  column_.show_all();
  set_reveal_child(true);
}

}  // namespace tessaron
