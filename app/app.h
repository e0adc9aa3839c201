// The root of the application: the one session controller, the route table, the theme, and the
// three ways a pairing link arrives from outside the screens (the link that opened the program,
// links handed over while it runs, and the phone-side USB pairing channel).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/theme/app_theme.h"
#include "domain/models/pairing_info.h"
#include "presentation/screens/app_scope.h"
#include "tessaron/engine/method_channel.h"
#include "tessaron/platform/change_notifier.h"
#include "tessaron/platform/deep_link_service.h"
#include "tessaron/platform/liveness.h"
#include "tessaron/platform/router.h"

namespace tessaron {

class SessionController;
class RouterView;
class MessageBars;
class MessageBarHost;
class BottomSheetHost;
class WindowShortcuts;

inline constexpr const char* kUsbPairingChannel = "com.vantrelo.tessaron/usb_pairing";

struct TessaronAppOptions {
  engine::ChannelRegistry* channels = &engine::ChannelRegistry::shared();
  DeepLinkService* deepLinks = &DeepLinkService::shared();
  // Makes the one controller on first use; the default makes the real one.
  std::function<std::unique_ptr<SessionController>()> makeSession;
  // The platform's dark accent scheme; by default the desktop's, followed while the program runs.
  std::optional<std::optional<ColorScheme>> systemScheme;
};

class TessaronAppState {
 public:
  explicit TessaronAppState(TessaronAppOptions options = {});
  ~TessaronAppState();
  // Disposal: the controller listener, the link subscription, the router, then the controller.
  void dispose();
  TessaronAppState(const TessaronAppState&) = delete;
  TessaronAppState& operator=(const TessaronAppState&) = delete;

  // The start-up of the root: channel handler, controller listener, link subscription, the
  // application view at its initial location, then the link that opened the program.
  void start();
  // The application view (built by start()): the router's view under the window's sheets and
  // message bars.
  Gtk::Widget& view();
  RouterView& routerView() { return *view_; }
  MessageBars& messageBars() { return *messageBars_; }
  BottomSheetHost& sheets() { return *sheets_; }

  SessionController& session();
  Router& router();
  const AppThemeData& theme() const { return theme_; }
  const std::optional<std::string>& pendingRoute() const { return pendingRoute_; }
  AppScope scope();

  void handleLink(const std::string& uri);
  Future<void> loadInitialLink();
  Future<engine::Value> handleUsbPairingMethod(const engine::MethodCall& call);
  void handleUsbPairing();
  // The controller's notices (settings that cannot be saved, …) as message bars, each once.
  void showSessionNotices();
  void navigateToPairing(const PairingInfo& pairing);

  // The eleven locations of the route table, in order.
  static const std::vector<std::string>& routeLocations();

 private:
  std::vector<Route> buildRoutes();
  std::unique_ptr<RoutePage> errorPage(const RouteState& state);
  // The navigation's pairing: a PairingInfo handed in is a new object; a shared one keeps its identity.
  static std::shared_ptr<const PairingInfo> pairingExtra(const RouteState& state);
  std::unique_ptr<RoutePage> senderPage(const RouteState& state, LinkTransport transport);
  void applyTheme(const std::optional<ColorScheme>& systemScheme);

  TessaronAppOptions options_;
  AppThemeData theme_;
  // Before the controller and the router, so that screens and the controller go first.
  std::unique_ptr<MessageBars> messageBars_;
  std::unique_ptr<SessionController> session_;
  std::unique_ptr<Router> router_;
  std::unique_ptr<BottomSheetHost> sheets_;
  std::unique_ptr<MessageBarHost> messageBarHost_;
  std::unique_ptr<RouterView> view_;
  // The screens above the message bar's band: a bar takes room of its own and covers no control.
  std::unique_ptr<Gtk::Box> column_;
  std::unique_ptr<Gtk::Overlay> root_;
  std::unique_ptr<WindowShortcuts> shortcuts_;
  DeepLinkService::Subscription linkSubscription_;
  std::optional<ChangeNotifier::ListenerId> usbPairingListener_;
  std::optional<ChangeNotifier::ListenerId> noticeListener_;
  ListenerSubscription accentSubscription_;
  std::optional<std::string> pendingRoute_;
  Liveness mounted_;
  bool started_ = false;
  bool disposed_ = false;
};

// The root view; its state holds everything.
struct TessaronApp {
  static std::unique_ptr<TessaronAppState> createState(TessaronAppOptions options = {}) {
    return std::make_unique<TessaronAppState>(std::move(options));
  }
};

}  // namespace tessaron
