/*
 * Ties the theme, the session controller, the route table and the outside pairing links into one
 * GTK widget tree. Deep links, the USB channel and the controller's pending pairing meet in
 * navigateToPairing, which sends the router to a camera location with the pairing as extra;
 * senderPage then builds a sender screen or keeps the one showing. The controller and the router
 * are made on first use. start() builds what view() returns, and dispose() ends the liveness token
 * that late callbacks check.
 */
#include "app.h"

#include <glib.h>
#include <gtkmm/window.h>

#include "application/session_controller.h"
#include "presentation/screens/connection_method_screen.h"
#include "presentation/screens/help_screen.h"
#include "presentation/screens/home_screen.h"
#include "presentation/screens/receiver_screen.h"
#include "presentation/screens/sender_screen.h"
#include "presentation/screens/settings_screen.h"
#include "presentation/screens/splash_screen.h"
#include "presentation/views/bottom_sheet_host.h"
#include "presentation/views/message_bar_host.h"
#include "presentation/views/message_bars.h"
#include "presentation/views/router_view.h"
#include "presentation/views/widgets.h"
#include "presentation/views/window_shortcuts.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/log.h"
#include "tessaron/platform/text.h"
#include "tessaron/plugins/dynamic_color.h"

namespace tessaron {
namespace {

ColorScheme fromPlatform(const plugins::ColorScheme& platform) {
  ColorScheme scheme;
  scheme.brightness = platform.dark ? Brightness::dark : Brightness::light;
  scheme.primary = Color(platform.primary);
  scheme.onPrimary = Color(platform.onPrimary);
  scheme.primaryContainer = Color(platform.primaryContainer);
  scheme.onPrimaryContainer = Color(platform.onPrimaryContainer);
  scheme.secondary = Color(platform.secondary);
  scheme.onSecondary = Color(platform.onSecondary);
  scheme.secondaryContainer = Color(platform.secondaryContainer);
  scheme.onSecondaryContainer = Color(platform.onSecondaryContainer);
  scheme.tertiary = Color(platform.tertiary);
  scheme.onTertiary = Color(platform.onTertiary);
  scheme.error = Color(platform.error);
  scheme.onError = Color(platform.onError);
  scheme.surface = Color(platform.surface);
  scheme.onSurface = Color(platform.onSurface);
  scheme.onSurfaceVariant = Color(platform.onSurfaceVariant);
  scheme.outline = Color(platform.outline);
  scheme.outlineVariant = Color(platform.surfaceVariant);
  return scheme;
}

std::optional<ColorScheme> desktopScheme() {
  auto platform = plugins::darkAccentScheme();
  if (!platform) return std::nullopt;
  return fromPlatform(*platform);
}

}  // namespace

// Built once, on the first call. The list is kept by hand and has to match buildRoutes(), path for
// path and in order.
const std::vector<std::string>& TessaronAppState::routeLocations() {
  static const std::vector<std::string> locations = {"/splash",       "/",           "/home",     "/camera",
                                                     "/camera/wifi",  "/camera/usb", "/receiver", "/receiver/wifi",
                                                     "/receiver/usb", "/settings",   "/help"};
  return locations;
}

TessaronAppState::TessaronAppState(TessaronAppOptions options) : options_(std::move(options)) {
  ensureGtkmm();
  if (!options_.makeSession) options_.makeSession = [] { return std::make_unique<SessionController>(); };
  // Two levels of optional: an empty outer one means follow the desktop, while a set outer one
  // holding nothing fixes the theme to no accent scheme.
  if (options_.systemScheme) {
    theme_ = AppTheme::getTheme(*options_.systemScheme);
  } else {
    theme_ = AppTheme::getTheme(desktopScheme());
  }
  messageBars_ = std::make_unique<MessageBars>();
  sheets_ = std::make_unique<BottomSheetHost>(theme_);
}

TessaronAppState::~TessaronAppState() { dispose(); }

// theme_ is overwritten in place, so the pointer given out by scope() leads to the new theme.
// view_ is null until start() builds it.
void TessaronAppState::applyTheme(const std::optional<ColorScheme>& systemScheme) {
  theme_ = AppTheme::getTheme(systemScheme);
  AppTheme::apply(theme_);
  if (view_) view_->queue_draw();
}

SessionController& TessaronAppState::session() {
  if (!session_) session_ = options_.makeSession();
  return *session_;
}

// The page builders call router() again through scope(), so no page may be built before router_ is
// assigned; the first location opens later, in start().
Router& TessaronAppState::router() {
  if (!router_) {
    router_ = std::make_unique<Router>(buildRoutes(), "/splash",
                                       [this](const RouteState& state) { return errorPage(state); });
  }
  return *router_;
}

// Holds plain pointers into this object, so a scope must not outlive it. Asking for one creates
// the controller and the router if they do not exist yet.
AppScope TessaronAppState::scope() {
  return AppScope{&session(), &router(), &theme_, messageBars_.get(), sheets_.get()};
}

// std::any_cast wants the exact type: a shared_ptr to a non-const PairingInfo fits neither cast
// and ends in the TypeError. No extra gives null.
std::shared_ptr<const PairingInfo> TessaronAppState::pairingExtra(const RouteState& state) {
  if (!state.extra.has_value()) return nullptr;
  if (const auto* pairing = std::any_cast<PairingInfo>(&state.extra)) return std::make_shared<PairingInfo>(*pairing);
  if (const auto* shared = std::any_cast<std::shared_ptr<const PairingInfo>>(&state.extra)) return *shared;
  throw TypeError("The extra of " + state.path + " must be a PairingInfo.");
}

std::unique_ptr<RoutePage> TessaronAppState::senderPage(const RouteState& state, LinkTransport transport) {
  auto pairing = pairingExtra(state);
  // The location on top built again (a new pairing link while the camera screen shows): the screen
  // stays, with its session, dialogs and state, and hears of the pairing.
  auto* top = dynamic_cast<ScreenPage*>(router().currentPage());
  // With /camera/wifi on top, a second Wi-Fi link keeps its screen; a USB link has another path
  // and gets a new SenderScreen.
  if (top && top->routeState().path == state.path) {
    if (auto* shown = dynamic_cast<SenderScreen*>(&top->screen())) {
      // The screen changes owner but stays the same object, so shown is still valid for the call
      // below.
      auto page = std::make_unique<ScreenPage>(top->takeScreen());
      shown->routeRebuilt(std::move(pairing));
      return page;
    }
  }
  return makeScreenPage<SenderScreen>(scope(), std::move(pairing), transport);
}

std::unique_ptr<RoutePage> TessaronAppState::errorPage(const RouteState& state) {
  return makeScreenPage<RouteErrorPage>(scope(), state.path);
}

std::vector<Route> TessaronAppState::buildRoutes() {
  auto home = [this](const RouteState&) { return makeScreenPage<HomeScreen>(scope()); };
  return {
      {"/splash",
       [this](const RouteState& state) {
         // pendingRoute_ is read when the splash page is built, not when the table is, so a
         // pairing that arrived in between is seen.
         auto page = makeScreenPage<SplashScreen>(scope(), pendingRoute_);
         static_cast<SplashScreen&>(page->screen()).attach(page->mounted(), state.path);
         return page;
       }},
      {"/", home},
      {"/home", home},
      {"/camera", [this](const RouteState&) { return makeScreenPage<CameraMethodScreen>(scope()); }},
      {"/camera/wifi", [this](const RouteState& state) { return senderPage(state, LinkTransport::wifi); }},
      {"/camera/usb", [this](const RouteState& state) { return senderPage(state, LinkTransport::usb); }},
      {"/receiver", [this](const RouteState&) { return makeScreenPage<ReceiverMethodScreen>(scope()); }},
      {"/receiver/wifi",
       [this](const RouteState&) { return makeScreenPage<ReceiverScreen>(scope(), LinkTransport::wifi); }},
      {"/receiver/usb",
       [this](const RouteState&) { return makeScreenPage<ReceiverScreen>(scope(), LinkTransport::usb); }},
      {"/settings", [this](const RouteState&) { return makeScreenPage<SettingsScreen>(scope()); }},
      {"/help", [this](const RouteState&) { return makeScreenPage<HelpScreen>(scope()); }},
  };
}

void TessaronAppState::start() {
  if (started_ || disposed_) return;
  started_ = true;
  gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
  AppTheme::apply(theme_);
  // A scheme given in the options stays fixed, even an empty one; only the desktop's is followed.
  if (!options_.systemScheme) {
    accentSubscription_ =
        ListenerSubscription(plugins::DynamicColor::shared().changes(), [this] { applyTheme(desktopScheme()); });
  }

  // The handler is registered outside this object and may be called after its end. It tests its
  // own copy of the token before touching this, then answers with an empty value.
  LivenessToken alive = mounted_.token();
  engine::MethodChannel(kUsbPairingChannel, engine::ChannelSide::application, *options_.channels)
      .setMethodCallHandler([this, alive](const engine::MethodCall& call) -> Future<engine::Value> {
        if (!alive) return Future<engine::Value>::value(engine::Value());
        return handleUsbPairingMethod(call);
      });
  usbPairingListener_ = session().addListener([this] { handleUsbPairing(); });
  noticeListener_ = session().addListener([this] { showSessionNotices(); });
  linkSubscription_ = options_.deepLinks->listen([this](const std::string& link) { handleLink(link); });

  view_ = std::make_unique<RouterView>(router(), theme_.scaffoldBackground);
  messageBarHost_ = std::make_unique<MessageBarHost>(*messageBars_, theme_);
  column_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  // The bar's band has the page's colour.
  column_->get_style_context()->add_class("tessaron-page");
  column_->pack_start(*view_, Gtk::PACK_EXPAND_WIDGET);
  column_->pack_end(*messageBarHost_, Gtk::PACK_SHRINK);
  column_->show();
  root_ = std::make_unique<Gtk::Overlay>();
  root_->add(*column_);
  root_->add_overlay(*sheets_);
  root_->show();
  shortcuts_ = std::make_unique<WindowShortcuts>(*root_, router());
  // root_ is in no window yet, so the title waits until it is placed in one. Outside a window the
  // cast gives null.
  root_->signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    if (auto* window = dynamic_cast<Gtk::Window*>(root_->get_toplevel())) window->set_title("Tessaron");
  });
  // The opening link is read after the first location is opened, so it navigates a router that has
  // started.
  router().start();
  loadInitialLink().ignore();
}

Gtk::Widget& TessaronAppState::view() { return *root_; }

// The flag goes first, so a repeated call, the destructor's included, returns at once. Ending
// mounted_ stops the channel handler and a waiting loadInitialLink(). Listeners come off before
// the controller is disposed, so notifications from its teardown do not arrive here, and the
// router goes before the controller that its screens use.
void TessaronAppState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  mounted_.end();
  if (session_ && usbPairingListener_) session_->removeListener(*usbPairingListener_);
  if (session_ && noticeListener_) session_->removeListener(*noticeListener_);
  linkSubscription_.cancel();
  accentSubscription_.cancel();
  if (sheets_) sheets_->close();
  if (messageBars_) messageBars_->clear();
  if (router_) router_->dispose();
  if (session_) session_->dispose();
}

void TessaronAppState::handleLink(const std::string& uri) {
  const std::string trimmed(trim(uri));
  GUri* parsed = g_uri_parse(trimmed.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  // scheme and host point into parsed, so they are compared before the unref. Case does not
  // matter: Tessaron with host CONNECT passes.
  const bool ours =
      scheme && g_ascii_strcasecmp(scheme, "tessaron") == 0 && host && g_ascii_strcasecmp(host, "connect") == 0;
  g_uri_unref(parsed);
  if (!ours) return;
  std::optional<PairingInfo> pairing;
  try {
    pairing = PairingInfo::parse(uri);
  } catch (const FormatException&) {
    return;
  }
  navigateToPairing(*pairing);
}

Future<void> TessaronAppState::loadInitialLink() {
  // Taken before the wait, because this object may be gone when the link arrives; the token is
  // tested before any member is used again.
  LivenessToken alive = mounted_.token();
  std::optional<std::string> link = co_await options_.deepLinks->getInitialLink();
  if (!alive || !link) co_return;
  handleLink(*link);
}

// An unknown method, a missing or non-string uri and a rejected URI are all answered with an empty
// value. Any other exception from parsing or navigating fails the returned future instead of being
// thrown.
Future<engine::Value> TessaronAppState::handleUsbPairingMethod(const engine::MethodCall& call) {
  if (call.method != "startUsbPairing") return Future<engine::Value>::value(engine::Value());
  const engine::Value* uri = call.arguments.find("uri");
  const std::string* text = uri ? uri->getIf<std::string>() : nullptr;
  if (!text) return Future<engine::Value>::value(engine::Value());
  debugLog("Tessaron USB pairing received: " + maskQueryParameter(*text, "token"));
  try {
    navigateToPairing(PairingInfo::parse(*text));
  } catch (const FormatException&) {
    debugLog("Tessaron USB pairing URI rejected");
  } catch (...) {
    return Future<engine::Value>::error(std::current_exception());
  }
  return Future<engine::Value>::value(engine::Value());
}

// Runs at every controller notification. It uses session_ directly, so that it does not create a
// controller just to ask it.
void TessaronAppState::handleUsbPairing() {
  if (!session_) return;
  if (auto pairing = session_->takePendingPairing()) navigateToPairing(*pairing);
}

void TessaronAppState::showSessionNotices() {
  if (!session_ || disposed_) return;
  // Several notices may be queued by the time a notification arrives, so the loop runs until none
  // is left.
  while (auto notice = session_->takeNotice()) {
    MessageBar bar;
    bar.text = notice->text;
    bar.icon = "dialog-warning-symbolic";
    // Without a duration it stays until the user closed it: such a notice is no passing event.
    if (notice->duration) {
      bar.duration = *notice->duration;
    } else {
      bar.persistent = true;
    }
    messageBars_->show(std::move(bar));
  }
}

// Any transport but USB goes to the Wi-Fi location. pendingRoute_ is set before go(), so code that
// the navigation runs already sees it.
void TessaronAppState::navigateToPairing(const PairingInfo& pairing) {
  if (disposed_ || !mounted_.isAlive()) return;
  const std::string location = pairing.transport == LinkTransport::usb ? "/camera/usb" : "/camera/wifi";
  pendingRoute_ = location;
  router().go(location, pairing);
}

}  // namespace tessaron
