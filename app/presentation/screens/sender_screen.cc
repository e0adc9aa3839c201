/*
 * Runs the camera side of a session: it picks the view for the current state and starts, resets or
 * leaves the session. Controller notifications and local changes alike go through sync(), which
 * asks chooseSenderView() and swaps the child only when the answer differs. A pairing from the
 * route passes through confirmAndConnect(), typed text through connect(); the two share
 * connecting_, so one start runs at a time, and error_, which the scanner displays. Idle callbacks
 * and coroutines may resume after the screen has gone, so they test a token of alive_ before they
 * touch it.
 */
#include "presentation/screens/sender_screen.h"

#include <glibmm/main.h>
#include <gtkmm/overlay.h>
#include <gtkmm/spinner.h>

#include <algorithm>

#include "application/session_controller.h"
#include "presentation/screens/camera/camera_workspace.h"
#include "presentation/screens/camera/connection_confirmation_dialog.h"
#include "presentation/screens/camera/manual_link_dialog.h"
#include "presentation/screens/camera/pairing_scanner.h"
#include "presentation/screens/camera/status_error_report.h"
#include "presentation/screens/camera/usb_waiting_view.h"
#include "presentation/views/delete_later.h"
#include "presentation/views/icons.h"
#include "presentation/views/message_bars.h"
#include "presentation/views/widgets.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/permission_service.h"
#include "tessaron/platform/text.h"

namespace tessaron {
namespace {

// A handed-in pairing on its way: progress in the middle, Back to where the user came from, and
// Home, so that the wait never leaves the window without a way on.
class ProgressView : public Gtk::Overlay {
 public:
  ProgressView(const AppScope& scope, std::function<void()> onBack) {
    get_style_context()->add_class("tessaron-page");
    spinner_.set_size_request(40, 40);
    spinner_.set_halign(Gtk::ALIGN_CENTER);
    spinner_.set_valign(Gtk::ALIGN_CENTER);
    spinner_.start();
    add(spinner_);
    // The scope is only borrowed for the constructor, so the Home handler keeps the router pointer
    // itself.
    Router* router = scope.router;
    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    back_ = makeIconButton(icons::back, "Back", std::move(onBack));
    buttons->pack_start(*back_, Gtk::PACK_SHRINK);
    buttons->pack_start(*makeIconButton(icons::home, "Home", [router] { router->go("/"); }), Gtk::PACK_SHRINK);
    buttons->set_halign(Gtk::ALIGN_START);
    buttons->set_valign(Gtk::ALIGN_START);
    buttons->set_margin_start(16);
    buttons->set_margin_top(12);
    add_overlay(*buttons);
    show_all();
  }

  // Keys reach the screen through the focused button.
  void focusBack() { back_->grab_focus(); }

 private:
  Gtk::Spinner spinner_;
  Gtk::Button* back_ = nullptr;
};

}  // namespace

// The order is the precedence. A camera session in any phase but idle wins even while a pairing is
// held; a session in another role does not count. With an idle status, a held pairing gives
// progress; without one, USB gives usbWaiting and Wi-Fi the scanner.
SenderView chooseSenderView(const LinkStatus& status, bool hasPairing, LinkTransport transport) {
  if (status.role == LinkRole::camera && status.phase != LinkPhase::idle) return SenderView::workspace;
  if (hasPairing) return SenderView::progress;
  if (transport == LinkTransport::usb) return SenderView::usbWaiting;
  return SenderView::scanner;
}

SenderScreen::SenderScreen(AppScope scope, std::shared_ptr<const PairingInfo> pairing, LinkTransport transport,
                           Options options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      scope_(scope),
      pairing_(std::move(pairing)),
      transport_(transport),
      options_(std::move(options)) {
  get_style_context()->add_class("tessaron-page");
  if (scope_.session) sessionSubscription_ = ListenerSubscription(*scope_.session, [this] { sync(); });
  // Builds the first view before any notification comes, so a handed-in pairing already shows its
  // progress in the first frame.
  sync();
  if (pairing_) startAfterFirstFrame();
  show();
}

SenderScreen::~SenderScreen() {
  withdrawStatusError(scope_);
  // Ended before the dialogs are destroyed: a coroutine that resumes because its dialog goes then
  // finds its token dead and leaves dialogs_ alone.
  alive_.end();
  firstFrame_.disconnect();
  sessionSubscription_.cancel();
  dialogs_.clear();
}

void SenderScreen::on_unmap() {
  // A failure bar speaks of this screen's session: it does not follow the user to other screens.
  withdrawStatusError(scope_);
  Gtk::Box::on_unmap();
}

void SenderScreen::attachedToRoute(LivenessToken mounted) {
  pageMounted_ = std::move(mounted);
  attached_ = true;
}

void SenderScreen::didPopRoute() {
  if (scope_.session) scope_.session->stop().ignore();
}

// Until a route is attached there is no page to ask, and the screen counts as shown; from then on
// the page's token decides as well.
bool SenderScreen::shown() const { return alive_.isAlive() && (!attached_ || pageMounted_.isAlive()); }

std::function<bool()> SenderScreen::shownCheck() const {
  // The views keep this function and may outlive the screen through deleteLater(), so the token is
  // tested before anything is read through this.
  return [self = alive_.token(), this] { return self && shown(); };
}

SenderView SenderScreen::view() const {
  // Without a session the idle status stands in, which leaves the choice to the pairing and the
  // transport.
  const LinkStatus& status = scope_.session ? scope_.session->status() : LinkStatus::idle();
  return chooseSenderView(status, pairing_ != nullptr, transport_);
}

// Null whenever another view is up, which is how sync() finds out what to refresh.
PairingScanner* SenderScreen::scanner() const { return dynamic_cast<PairingScanner*>(child_.get()); }

CameraWorkspace* SenderScreen::workspace() const { return dynamic_cast<CameraWorkspace*>(child_.get()); }

std::vector<Gtk::Dialog*> SenderScreen::openDialogs() const {
  std::vector<Gtk::Dialog*> open;
  for (const auto& dialog : dialogs_) open.push_back(dialog.get());
  return open;
}

void SenderScreen::sync() {
  if (!scope_.session) return;
  const SenderView next = view();
  if (shownView_ != next) {
    // Recorded before the swap, so that a notification arriving during it does not start a second
    // one.
    shownView_ = next;
    if (child_) {
      remove(*child_);
      // The old view may be the one whose button led here.
      deleteLater(std::move(child_));
    }
    child_ = buildView(next);
    pack_start(*child_, Gtk::PACK_EXPAND_WIDGET);
    child_->show();
  }
  // Refreshed on each call, not only after a swap, because status and error text can change while
  // the view stays the same.
  if (auto* workspaceView = workspace()) workspaceView->refresh();
  if (auto* scannerView = scanner()) scannerView->refresh(error_);
}

std::unique_ptr<Gtk::Widget> SenderScreen::buildView(SenderView view) {
  SessionController& session = *scope_.session;
  switch (view) {
    case SenderView::workspace:
      return std::make_unique<CameraWorkspace>(
          scope_, session, CameraWorkspace::Actions{[this] { reset().ignore(); }, [this] { openSettings().ignore(); }},
          shownCheck());
    case SenderView::progress: {
      auto progress = std::make_unique<ProgressView>(scope_, [this] { leave(); });
      ProgressView* raw = progress.get();
      // The view gets its parent only after this returns, so the focus waits for the main loop. By
      // then another view may have replaced it; raw is compared with child_ first and used only if
      // it is still the current one.
      Glib::signal_idle().connect_once([self = alive_.token(), this, raw] {
        if (self && child_.get() == raw) raw->focusBack();
      });
      return progress;
    }
    case SenderView::usbWaiting:
      return std::make_unique<UsbWaitingView>(scope_);
    case SenderView::scanner:
      break;
  }
  // Outside the switch, so that the function returns a view for any value.
  return std::make_unique<PairingScanner>(
      scope_, session, [this] { showManualDialog().ignore(); }, shownCheck());
}

void SenderScreen::startAfterFirstFrame() {
  // Drawn in the program's window, not in the off-screen pass that precedes the window's reveal.
  firstFrame_ = signal_draw().connect(
      [this, info = pairing_](const Cairo::RefPtr<Cairo::Context>&) {
        // The handler stays connected through draws that do not count, and goes with the first one
        // in a mapped, on-screen window.
        if (!window() || !get_toplevel()->get_mapped()) return false;
        firstFrame_.disconnect();
        // The start opens a dialog or swaps views, which must not happen in the middle of a draw.
        Glib::signal_idle().connect_once([self = alive_.token(), this, info] {
          if (self && shown()) confirmAndConnect(info).ignore();
        });
        // Returning false lets the drawing carry on.
        return false;
      },
      true);
}

void SenderScreen::routeRebuilt(std::shared_ptr<const PairingInfo> pairing) {
  // Compares the shared objects, not their contents, and does so before pairing_ is overwritten.
  // The same object again starts nothing, a new one with equal contents starts a connection, and
  // null just clears the pairing.
  const bool another = pairing && pairing != pairing_;
  pairing_ = std::move(pairing);
  sync();
  if (!another) return;
  Glib::signal_idle().connect_once([self = alive_.token(), this, info = pairing_] {
    if (self && shown()) confirmAndConnect(info).ignore();
  });
}

// Takes the pairing by value: the coroutine's own share keeps it alive across the waits, even
// after pairing_ is reset. Wi-Fi asks the user first; USB goes straight to the start.
Future<void> SenderScreen::confirmAndConnect(std::shared_ptr<const PairingInfo> info) {
  LivenessToken self = alive_.token();
  if (info->transport == LinkTransport::wifi) {
    Future<bool> asking = askConfirmation(*info);
    const bool confirmed = co_await asking;
    // Everything is checked again after the wait, since the screen may have gone or another start
    // may have begun while the dialog was open.
    if (!self || !shown() || connecting_) co_return;
    if (!confirmed) {
      // The pairing was declined: back to where the user came from, not a wait for nothing.
      leave();
      co_return;
    }
  } else if (connecting_) {
    co_return;
  }
  connecting_ = true;
  error_.reset();
  sync();
  SessionController* session = scope_.session;
  // The failure is kept for later, so that one check of self stands between the wait and any use
  // of the screen, whether the start succeeded or not.
  std::exception_ptr failure;
  try {
    Future<void> starting = session->startSender(*info);
    co_await starting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure && shown()) {
    // The scanner shows the error line: the handed-in pairing has had its turn.
    pairing_.reset();
    error_ = SessionController::errorText(failure);
    sync();
  }
  connecting_ = false;
}

Future<void> SenderScreen::connect(std::string text) {
  // Text that arrives while a start is running is dropped, not queued.
  if (connecting_) co_return;
  connecting_ = true;
  LivenessToken self = alive_.token();
  SessionController* session = scope_.session;
  std::exception_ptr other;
  try {
    // Text that is no pairing throws FormatException, which becomes the error line below. The old
    // error is cleared only after parsing has succeeded.
    PairingInfo info = PairingInfo::parse(text);
    error_.reset();
    sync();
    Future<void> starting = session->startSender(info);
    co_await starting;
  } catch (const FormatException& e) {
    if (self && shown()) {
      error_ = e.message();
      sync();
    }
  } catch (...) {
    // Kept until connecting_ is released, then passed on through the Future; rethrown from here,
    // it would leave the screen refusing further starts.
    other = std::current_exception();
  }
  if (self) connecting_ = false;
  if (other) std::rethrow_exception(other);
}

Future<void> SenderScreen::reset() {
  LivenessToken self = alive_.token();
  Future<void> stopping = scope_.session->stop();
  co_await stopping;
  // If the page went while the session was stopping, there is no view left to bring back.
  if (!self || !shown()) co_return;
  // A handed-in pairing was used; pairing again starts from the scanner.
  pairing_.reset();
  error_.reset();
  sync();
}

void SenderScreen::leave() {
  // Cleared before the stop, so that a sync() set off by it does not choose the progress view
  // again.
  pairing_.reset();
  // A session in another role is not this screen's to stop.
  if (scope_.session && scope_.session->status().role == LinkRole::camera) scope_.session->stop().ignore();
  Router* router = scope_.router;
  if (!router) return;
  // Deep links arrive with the stack replaced: then the camera method screen is where they came from.
  if (router->canPop()) {
    router->pop();
  } else {
    router->go("/camera");
  }
}

bool SenderScreen::on_key_press_event(GdkEventKey* event) {
  // The mask drops lock keys, so Alt+Left also works with Num Lock on. The exact comparison below
  // refuses further modifiers, such as Ctrl+Alt+Left.
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool back = event->keyval == GDK_KEY_Escape || event->keyval == GDK_KEY_Back ||
                    (event->keyval == GDK_KEY_Left && modifiers == GDK_MOD1_MASK);
  // Only the progress view takes these keys here; in the others they go on to the base class.
  if (back && view() == SenderView::progress) {
    leave();
    return true;
  }
  return Gtk::Box::on_key_press_event(event);
}

Future<void> SenderScreen::showManualDialog() {
  LivenessToken self = alive_.token();
  auto dialog = std::make_unique<ManualLinkDialog>(window());
  ManualLinkDialog* raw = dialog.get();
  Future<std::optional<std::string>> closed = raw->result();
  // The list owns the dialog while it is open; raw stays valid until forgetDialog() or the end of
  // the screen.
  dialogs_.push_back(std::move(dialog));
  raw->present();
  std::optional<std::string> text = co_await closed;
  // Once the screen has gone, so have dialogs_ and the dialog, and raw must not be used.
  if (!self) co_return;
  forgetDialog(raw);
  // A closed dialog without text, or with only blanks, starts nothing.
  if (text && !trim(*text).empty()) connect(*text).ignore();
}

Future<bool> SenderScreen::askConfirmation(PairingInfo info) {
  LivenessToken self = alive_.token();
  auto dialog = std::make_unique<ConnectionConfirmationDialog>(window(), info);
  ConnectionConfirmationDialog* raw = dialog.get();
  Future<bool> answer = raw->answer();
  dialogs_.push_back(std::move(dialog));
  raw->present();
  const bool confirmed = co_await answer;
  // The answer is returned even if the screen has gone; confirmAndConnect() tests its own token
  // before acting on it.
  if (self) forgetDialog(raw);
  co_return confirmed;
}

// Erasing the entry destroys the dialog. The pointer is only compared, so one that is not in the
// list does no harm.
void SenderScreen::forgetDialog(Gtk::Dialog* dialog) {
  auto it = std::find_if(dialogs_.begin(), dialogs_.end(), [&](const auto& open) { return open.get() == dialog; });
  if (it != dialogs_.end()) dialogs_.erase(it);
}

Future<void> SenderScreen::openSettings() {
  LivenessToken self = alive_.token();
  // The coroutine owns the service, which keeps it alive until the settings request has finished.
  std::unique_ptr<PermissionService> permissions =
      options_.permissions ? options_.permissions() : std::make_unique<PermissionService>();
  Future<bool> opening = permissions->openAppSettings();
  const bool opened = co_await opening;
  // The bar is for the case where nothing opened; success needs no message.
  if (opened || !self || !shown() || !scope_.messageBars) co_return;
  MessageBar bar;
  bar.text =
      "No settings program was found on this computer. Give your user access to the camera and "
      "microphone, then retry.";
  bar.tone = MessageBarTone::failure;
  bar.persistent = true;
  bar.topic = kCameraFailureTopic;
  // The Retry handler holds the session alone, so it does not depend on this screen.
  SessionController* session = scope_.session;
  bar.action = MessageBarAction{"Retry", [session] { session->retrySender().ignore(); }};
  // Withdrawn first, so that repeated attempts do not pile up bars on the same topic.
  scope_.messageBars->withdraw(kCameraFailureTopic);
  scope_.messageBars->show(std::move(bar));
}

Gtk::Window* SenderScreen::window() const {
  auto* top = const_cast<SenderScreen*>(this)->get_toplevel();
  // An unattached screen gets a plain widget as its topmost ancestor, possibly itself, and an
  // off-screen window cannot carry a dialog. Both give null, which also keeps
  // startAfterFirstFrame() waiting.
  if (!top || !top->get_is_toplevel() || GTK_IS_OFFSCREEN_WINDOW(top->gobj())) return nullptr;
  return dynamic_cast<Gtk::Window*>(top);
}

}  // namespace tessaron
