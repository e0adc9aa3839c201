#include "presentation/screens/receiver_screen.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/window.h>

#include "application/session_controller.h"
#include "presentation/views/message_bars.h"
#include "tessaron/platform/errors.h"
#include "tessaron/plugins/window_integration.h"

namespace tessaron {
namespace {

const AppScope& withSession(const AppScope& scope) {
  if (!scope.session) throw StateError("The receiver screen needs the session controller.");
  return scope;
}

}  // namespace

ReceiverScreen::ReceiverScreen(AppScope scope, LinkTransport transport)
    : scope_(scope),
      transport_(transport),
      display_(withSession(scope)),
      stage_(scope, display_),
      clean_(scope, display_),
      workspace_(scope, stage_, transport, [this] { reconnect(); }) {
  get_style_context()->add_class("tessaron-page");
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  // The clean preview only swaps what the window shows; the window keeps its
  // size and place.
  set_homogeneous(false);
  add(workspace_, "workspace");
  add(clean_, "clean");
  showsClean_ = scope_.session->cleanPreview();
  if (showsClean_) {
    clean_.takeDisplay();
  } else {
    stage_.takeDisplay();
  }
  workspace_.show();
  clean_.show();
  set_visible_child(showsClean_ ? static_cast<Gtk::Widget&>(clean_) : workspace_);
  subscription_ = ListenerSubscription(*scope_.session, [this] { refresh(); });
  reportDisconnect();
}

ReceiverScreen::~ReceiverScreen() {
  alive_.end();
  if (scope_.messageBars) scope_.messageBars->withdraw(kDisconnectBarTopic);
}

void ReceiverScreen::attachedToRoute(LivenessToken mounted) { pageMounted_ = std::move(mounted); }

void ReceiverScreen::didPopRoute() { scope_.session->stop().ignore(); }

bool ReceiverScreen::shown() const { return alive_.isAlive() && (!pageMounted_ || pageMounted_->isAlive()); }

void ReceiverScreen::on_map() {
  Gtk::Stack::on_map();
  placeFocus();
  if (startScheduled_) return;
  startScheduled_ = true;
  // After the first frame, once: a start decided while the screen is drawn must
  // not change it then.
  LivenessToken alive = alive_.token();
  Glib::signal_idle().connect_once([this, alive] {
    if (!alive || !shown()) return;
    scope_.session->startReceiver(transport_).ignore();
  });
}

void ReceiverScreen::on_unmap() {
  // Covered by another screen or gone: the bar about this screen's session goes too.
  if (scope_.messageBars) scope_.messageBars->withdraw(kDisconnectBarTopic);
  Gtk::Stack::on_unmap();
}

void ReceiverScreen::placeFocus() {
  set_can_focus(showsClean_);
  if (showsClean_) {
    if (!has_focus()) grab_focus();
    return;
  }
  // Leaving the clean preview, the focus it held would stay on a screen that takes no keys.
  if (has_focus()) {
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) window->unset_focus();
  }
}

void ReceiverScreen::refresh() {
  reportDisconnect();
  followCleanPreview();
  workspace_.update();
}

void ReceiverScreen::reportDisconnect() {
  const LinkStatus& status = scope_.session->status();
  std::optional<std::string> report;
  if (status.errorCode) report = status.message;
  if (report == lastReportedMessage_) return;
  lastReportedMessage_ = report;
  // A new status replaces the report; a status without a failure ends it.
  if (scope_.messageBars) scope_.messageBars->withdraw(kDisconnectBarTopic);
  if (!report) return;
  // At the end of the frame: the bar must not change the window while it is
  // being drawn.
  LivenessToken alive = alive_.token();
  Glib::signal_idle().connect_once([this, alive, text = *report] {
    if (!alive || !shown()) return;
    showDisconnectBar(text);
  });
}

void ReceiverScreen::showDisconnectBar(const std::string& report) {
  if (!scope_.messageBars) return;
  MessageBar bar;
  bar.text = report;
  bar.tone = MessageBarTone::failure;
  bar.topic = kDisconnectBarTopic;
  // The screen withdraws the bar when it goes; the check covers a press in the same turn.
  LivenessToken alive = alive_.token();
  bar.action = MessageBarAction{"Reconnect", [this, alive] {
                                  if (alive) reconnect();
                                }};
  bar.duration = kDisconnectBarDuration;
  bar.persistent = true;
  scope_.messageBars->withdraw(kDisconnectBarTopic);
  scope_.messageBars->show(std::move(bar));
}

void ReceiverScreen::reconnect() {
  SessionController& session = *scope_.session;
  const std::optional<PairingInfo>& pairing = session.pairing();
  if (pairing && pairing->transport == LinkTransport::usb) {
    session.retryUsbConnection().ignore();
    return;
  }
  // Without a USB pairing the controller's retry has nothing to retry (a start
  // that failed before it listed a phone, or a Wi-Fi session): a new start for
  // this screen's transport is what the user asked for.
  session.startReceiver(transport_).ignore();
}

void ReceiverScreen::followCleanPreview() {
  const bool clean = scope_.session->cleanPreview();
  if (clean == showsClean_) return;
  showsClean_ = clean;
  // The display moves; it is never built again.
  if (clean) {
    clean_.takeDisplay();
    set_visible_child(clean_);
  } else {
    stage_.takeDisplay();
    set_visible_child(workspace_);
    // F11's fullscreen belongs to the clean preview and ends with it.
    if (madeFullscreen_) plugins::WindowIntegration::shared().setFullscreen(false);
    madeFullscreen_ = false;
  }
  placeFocus();
}

bool ReceiverScreen::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cr->set_source_rgb(0, 0, 0);
  cr->paint();
  return Gtk::Stack::on_draw(cr);
}

bool ReceiverScreen::on_key_press_event(GdkEventKey* event) {
  const bool plain = (event->state & gtk_accelerator_get_default_mod_mask()) == 0;
  if (showsClean_ && plain && event->keyval == GDK_KEY_F11) {
    auto& window = plugins::WindowIntegration::shared();
    madeFullscreen_ = !window.isFullscreen();
    window.setFullscreen(madeFullscreen_);
    return true;
  }
  if (event->keyval != GDK_KEY_Escape) return Gtk::Stack::on_key_press_event(event);
  // Held keys repeat their press without a release in between: only the first
  // press counts.
  const bool repeat = escapeHeld_;
  escapeHeld_ = true;
  if (!repeat) scope_.session->setCleanPreview(false);
  return true;
}

bool ReceiverScreen::on_key_release_event(GdkEventKey* event) {
  if (event->keyval == GDK_KEY_Escape) escapeHeld_ = false;
  return Gtk::Stack::on_key_release_event(event);
}

}  // namespace tessaron
