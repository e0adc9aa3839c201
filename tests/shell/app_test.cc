// The root under Xvfb with a real session controller whose preferences live in a temporary store.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <functional>

#include "app.h"
#include "application/session_controller.h"
#include "data/services/usb_bridge_service.h"
#include "presentation/screens/connection_method_screen.h"
#include "presentation/screens/help_screen.h"
#include "presentation/screens/home_screen.h"
#include "presentation/screens/sender_screen.h"
#include "presentation/screens/splash_screen.h"
#include "presentation/views/choice_card.h"
#include "presentation/views/router_view.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/preference_store.h"
#include "tessaron/platform/timer.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/keyboard_walk.h"
#include "tessaron/testing/scratch_directory.h"
#include "tessaron/testing/x_input.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "Abcdefghijklmnopqrstuvwx";
const std::string kWifiLink =
    std::string("tessaron://connect?host=192.168.1.20&port=8090&token=") + kToken + "&transport=wifi&quality=1080p30";
const std::string kUsbLink =
    std::string("tessaron://connect?host=127.0.0.1&port=27383&token=") + kToken + "&transport=usb";

// Hidden widgets are collected too, so showsText() says that a label is in the tree, not that it
// is on view.
void collectTexts(Gtk::Widget& widget, std::vector<std::string>& texts) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) texts.push_back(label->get_text());
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) collectTexts(*child, texts);
  }
}

bool showsText(Gtk::Widget& widget, const std::string& text) {
  std::vector<std::string> texts;
  collectTexts(widget, texts);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Debug lines of the "Tessaron" log domain, while alive.
class LogCapture {
 public:
  // While installed, debug messages of this domain land in `lines` and not in GLib's default
  // handler. `this` is passed as a raw pointer, so the object has to stay at one address until the
  // destructor removes the handler.
  LogCapture() {
    id_ = g_log_set_handler(
        "Tessaron", GLogLevelFlags(G_LOG_LEVEL_DEBUG | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
          static_cast<LogCapture*>(self)->lines.emplace_back(message);
        },
        this);
  }
  ~LogCapture() { g_log_remove_handler("Tessaron", id_); }
  std::vector<std::string> lines;

 private:
  guint id_;
};

// The store is borrowed, so its owner has to outlive the wait. A wait of zero still goes through
// delay().
Future<PreferenceStore*> afterDelay(PreferenceStore* store, std::chrono::milliseconds wait) {
  co_await delay(wait);
  co_return store;
}

// A test may write preferences into store_ first, then calls start(), which builds the app and its
// window. router(), shown() and extraOfTop() use state_, which is null until then.
class Root : public testing::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    directory_ = scratch_.path();
    store_ = testing::await(PreferenceStore::open(directory_));
    // The virtual camera's native side is not loaded here; a fake one answers every call.
    engine::ChannelRegistry::shared().setHandler(
        engine::ChannelSide::native, "com.vantrelo.tessaron/virtual_camera", [](const engine::MethodCall& call) {
          if (call.method == "getStatus") {
            return Future<engine::Value>::value(
                engine::ValueMap{{"available", false}, {"installed", false}, {"enabled", false}});
          }
          return Future<engine::Value>::value(engine::Value());
        });
  }

  void TearDown() override {
    // The order matters: the state is disposed, the loop runs so that its teardown can finish,
    // then the state is freed. The store goes last, because the session was given a plain pointer
    // to it. The handler is removed since the shared registry outlives the fixture.
    if (state_) {
      state_->dispose();
      testing::runFor(300ms);  // the controller's teardown finishes before it is freed
      state_.reset();
    }
    window_.reset();
    testing::runFor(50ms);
    engine::ChannelRegistry::shared().removeHandler(engine::ChannelSide::native,
                                                    "com.vantrelo.tessaron/virtual_camera");
    store_.reset();
  }

  // storeDelay holds back the preferences and with them the moment the controller is ready; the
  // slow-start tests use it.
  void start(std::vector<std::string> arguments = {}, std::chrono::milliseconds storeDelay = 0ms) {
    // The arguments have to be in place before state_->start(), as the opening link is looked for
    // among them.
    links_.setArguments(arguments);
    TessaronAppOptions options;
    options.channels = &channels_;
    options.deepLinks = &links_;
    options.systemScheme = std::optional<ColorScheme>();
    PreferenceStore* store = store_.get();
    options.makeSession = [store, storeDelay] {
      SessionControllerDependencies dependencies;
      dependencies.preferences = [store, storeDelay] { return afterDelay(store, storeDelay); };
      dependencies.wakeLock = [](bool) { return Future<void>::value(); };
      return std::make_unique<SessionController>(std::move(dependencies));
    };
    state_ = TessaronApp::createState(std::move(options));
    state_->start();
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(1280, 720);
    window_->add(state_->view());
    window_->show_all();
    // A failure here returns from start() only; the test body goes on.
    ASSERT_TRUE(testing::waitUntilDrawn(GTK_WIDGET(window_->gobj())));
  }

  Router& router() { return state_->router(); }
  Gtk::Widget* shown() { return state_->routerView().shownScreen(); }
  // No extra gives nullopt. An extra of another type makes any_cast throw, which fails the test.
  // It needs a current page, so it cannot be called after dispose(), when currentPage() is null.
  std::optional<PairingInfo> extraOfTop() {
    const std::any& extra = router().currentPage()->routeState().extra;
    if (!extra.has_value()) return std::nullopt;
    return std::any_cast<PairingInfo>(extra);
  }
  // Goes through channels_, the registry start() hands to the app, and runs the loop until the
  // answer is there.
  engine::Value callUsbPairing(std::string method, engine::Value arguments) {
    return testing::await(channels_.invoke(engine::ChannelSide::native, kUsbPairingChannel,
                                           engine::MethodCall{std::move(method), std::move(arguments)}));
  }

  // Members are destroyed in reverse order, so the directory outlives the store, and the channels
  // and links outlive the state that was given pointers to them.
  testing::ScratchDirectory scratch_{"tessaron-root"};
  std::string directory_;
  std::shared_ptr<PreferenceStore> store_;
  engine::ChannelRegistry channels_;
  DeepLinkService links_;
  std::unique_ptr<TessaronAppState> state_;
  std::unique_ptr<Gtk::Window> window_;
};

// The list is checked twice: against the literal order and against the table the router was really
// built with, so neither can drift from the other.
TEST_F(Root, RouteTableHasElevenLocationsInOrder) {
  EXPECT_EQ(TessaronAppState::routeLocations(),
            (std::vector<std::string>{"/splash", "/", "/home", "/camera", "/camera/wifi", "/camera/usb", "/receiver",
                                      "/receiver/wifi", "/receiver/usb", "/settings", "/help"}));
  start();
  std::vector<std::string> table;
  for (const Route& route : router().routes()) table.push_back(route.path);
  EXPECT_EQ(table, TessaronAppState::routeLocations());
}

TEST_F(Root, EveryLocationBuildsItsScreen) {
  start();
  EXPECT_NE(dynamic_cast<SplashScreen*>(shown()), nullptr);
  EXPECT_EQ(router().location(), "/splash");
  const std::vector<std::pair<std::string, std::function<bool(Gtk::Widget*)>>> expected = {
      {"/", [](Gtk::Widget* w) { return dynamic_cast<HomeScreen*>(w) != nullptr; }},
      {"/home", [](Gtk::Widget* w) { return dynamic_cast<HomeScreen*>(w) != nullptr; }},
      {"/camera", [](Gtk::Widget* w) { return dynamic_cast<CameraMethodScreen*>(w) != nullptr; }},
      {"/camera/wifi", [](Gtk::Widget* w) { return dynamic_cast<SenderScreen*>(w) != nullptr; }},
      {"/camera/usb", [](Gtk::Widget* w) { return dynamic_cast<SenderScreen*>(w) != nullptr; }},
      {"/receiver", [](Gtk::Widget* w) { return dynamic_cast<ReceiverMethodScreen*>(w) != nullptr; }},
      {"/help", [](Gtk::Widget* w) { return dynamic_cast<HelpScreen*>(w) != nullptr; }},
      {"/splash", [](Gtk::Widget* w) { return dynamic_cast<SplashScreen*>(w) != nullptr; }},
  };
  for (const auto& [location, isExpected] : expected) {
    // shown() is read without running the loop, so go() has to put the new screen up before it
    // returns.
    router().go(location);
    EXPECT_TRUE(isExpected(shown())) << location;
  }
  // "/home" shows the same home screen as "/".
  router().go("/home");
  auto* home = dynamic_cast<HomeScreen*>(shown());
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(showsText(*home, "Your best camera\nis already with you."));
}

TEST_F(Root, UnknownLocationShowsTheErrorPageAndGoHomeReturns) {
  start();
  router().go("/nowhere");
  auto* page = dynamic_cast<RouteErrorPage*>(shown());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(showsText(*page, "Page Not Found"));
  EXPECT_TRUE(showsText(*page, "No route found for /nowhere"));
  // A named std::function, since a lambda held by auto could not call itself. The walk is depth
  // first and stops at the first match.
  std::function<Gtk::Button*(Gtk::Widget&)> findGoHome = [&](Gtk::Widget& w) -> Gtk::Button* {
    if (auto* b = dynamic_cast<Gtk::Button*>(&w); b && b->get_label() == "Go Home") return b;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : c->get_children())
        if (auto* found = findGoHome(*child)) return found;
    return nullptr;
  };
  Gtk::Button* goHome = findGoHome(*page);
  ASSERT_NE(goHome, nullptr);
  goHome->clicked();
  EXPECT_EQ(router().location(), "/");
  EXPECT_NE(dynamic_cast<HomeScreen*>(shown()), nullptr);
}

TEST_F(Root, CameraRoutesTakeAPairingOrNothingAndRejectOtherExtras) {
  start();
  router().go("/camera/usb");
  EXPECT_EQ(router().location(), "/camera/usb");
  EXPECT_FALSE(extraOfTop().has_value());
  // The type is checked before navigation, so the throw leaves the router on "/camera/usb".
  EXPECT_THROW(router().go("/camera/wifi", std::string("not a pairing")), TypeError);
  EXPECT_EQ(router().location(), "/camera/usb");
}

TEST_F(Root, AValidWifiLinkOpensTheCameraRouteWithThatPairing) {
  start();
  // Leaves the splash first, so its own move to a start page cannot mix with the link.
  router().go("/");
  links_.deliver(kWifiLink);
  ASSERT_TRUE(testing::runUntil([&] { return router().location() == "/camera/wifi"; }, 5s));
  // A depth of 1 shows that the link replaced the page and did not stack on it.
  EXPECT_EQ(router().depth(), 1u);
  auto pairing = extraOfTop();
  ASSERT_TRUE(pairing.has_value());
  EXPECT_EQ(pairing->host, "192.168.1.20");
  EXPECT_EQ(pairing->token, kToken);
  EXPECT_EQ(pairing->quality, std::optional<std::string>("1080p30"));
  EXPECT_EQ(state_->pendingRoute(), std::optional<std::string>("/camera/wifi"));
}

// A link to the current location hands its pairing to the existing screen, which starts with none.
TEST_F(Root, ALinkForTheCameraRouteOnDisplayKeepsItsScreen) {
  start();
  router().go("/camera/wifi");
  auto* screen = dynamic_cast<SenderScreen*>(shown());
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->pairing(), nullptr);
  links_.deliver(kWifiLink);
  ASSERT_TRUE(testing::runUntil([&] { return screen->pairing() != nullptr; }, 5s));
  EXPECT_EQ(shown(), screen) << "the screen keeps its session, dialogs and state";
  EXPECT_EQ(router().depth(), 1u);
  // The same pairing object handed in again stays the same object.
  const auto pairing = screen->pairing();
  router().go("/camera/wifi", pairing);
  EXPECT_EQ(shown(), screen);
  EXPECT_EQ(screen->pairing(), pairing);
  router().go("/camera/usb");
  EXPECT_NE(shown(), screen);
}

TEST_F(Root, LinksThatAreNotValidPairingsChangeNothing) {
  start();
  router().go("/help");
  // The first token has five characters, the second link names another host part, the third has
  // another scheme and the last has nothing after the scheme.
  for (const std::string link : {"tessaron://connect?host=10.0.0.2&port=8090&token=abcde&transport=wifi",
                                 "tessaron://elsewhere?host=10.0.0.2&port=8090&token=abcdefghijkl",
                                 "https://connect?host=10.0.0.2&port=8090&token=abcdefghijkl", "tessaron:"}) {
    state_->handleLink(link);
    links_.deliver(link);
  }
  // Nothing is expected to change, so there is no condition to wait for and a fixed time has to
  // do.
  testing::runFor(100ms);
  EXPECT_EQ(router().location(), "/help");
  EXPECT_FALSE(state_->pendingRoute().has_value());
}

TEST_F(Root, OpenedWithALinkGoesStraightToItsCameraRoute) {
  // The flag in front shows that arguments which are not links are passed over.
  start({"--some-flag", kWifiLink});
  ASSERT_TRUE(testing::runUntil([&] { return router().location() == "/camera/wifi"; }, 5s));
  ASSERT_TRUE(extraOfTop().has_value());
  EXPECT_EQ(extraOfTop()->token, kToken);
  // The splash was replaced before its animation ended, so it navigates nowhere afterwards.
  testing::runFor(2000ms);
  // Two seconds is longer than the 1400 ms entrance, so a late move by the splash would show up
  // here.
  EXPECT_EQ(router().location(), "/camera/wifi");
  EXPECT_EQ(router().depth(), 1u);
}

TEST_F(Root, UsbPairingCallOpensTheUsbCameraRouteWithoutLoggingTheToken) {
  start();
  router().go("/");
  // Created after start(), so the lines counted below come from the pairing call alone.
  LogCapture log;
  EXPECT_TRUE(callUsbPairing("startUsbPairing", engine::ValueMap{{"uri", kUsbLink}}).isNull());
  EXPECT_EQ(router().location(), "/camera/usb");
  ASSERT_TRUE(extraOfTop().has_value());
  EXPECT_EQ(extraOfTop()->transport, LinkTransport::usb);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "Tessaron USB pairing received: tessaron://connect?host=127.0.0.1&port=27383&token=***&transport=usb");
  // However the key is written, the token stays out of the log.
  const std::string disguised =
      std::string("tessaron://connect?host=127.0.0.1&port=27383&tok%65n=") + kToken + "&transport=usb";
  // %65 is the percent-encoded letter e, so the key decodes to "token", although the text "token="
  // does not occur in the link.
  callUsbPairing("startUsbPairing", engine::ValueMap{{"uri", disguised}});
  for (const auto& line : log.lines) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

// An empty answer does not mean acceptance; location and log tell the outcomes apart.
TEST_F(Root, UsbPairingChannelAlwaysAnswersEmptySuccess) {
  start();
  router().go("/help");
  LogCapture log;
  // The link is a valid one, so it is the method name alone that stops it.
  EXPECT_TRUE(callUsbPairing("somethingElse", engine::ValueMap{{"uri", kUsbLink}}).isNull());
  EXPECT_TRUE(callUsbPairing("startUsbPairing", engine::Value()).isNull());
  EXPECT_TRUE(callUsbPairing("startUsbPairing", engine::ValueMap{{"other", "x"}}).isNull());
  EXPECT_EQ(router().location(), "/help");
  EXPECT_TRUE(log.lines.empty());
  // This call does carry a uri, so it is logged before it is judged: one line for the receipt,
  // then one for the rejection.
  EXPECT_TRUE(callUsbPairing("startUsbPairing", engine::ValueMap{{"uri", "tessaron://connect?token=short"}}).isNull());
  EXPECT_EQ(router().location(), "/help");
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1], "Tessaron USB pairing URI rejected");
}

TEST_F(Root, PairingRequestedThroughTheControllerIsTakenOnce) {
  start();
  router().go("/");
  auto& bridge = state_->session().usbBridge();
  ASSERT_TRUE(static_cast<bool>(bridge.onPairingRequested));
  bridge.onPairingRequested(PairingInfo::parse(kUsbLink));
  EXPECT_EQ(router().location(), "/camera/usb");
  // The app has already taken the pairing while navigating, so nothing is left that could open the
  // route a second time.
  EXPECT_FALSE(state_->session().takePendingPairing().has_value());
}

TEST_F(Root, NavigationAfterDisposalIsDropped) {
  start();
  router().go("/help");
  // TearDown() disposes the state again, so a second dispose() has to do no harm.
  state_->dispose();
  state_->navigateToPairing(PairingInfo::parse(kWifiLink));
  EXPECT_TRUE(callUsbPairing("startUsbPairing", engine::ValueMap{{"uri", kUsbLink}}).isNull());
  EXPECT_EQ(router().currentPage(), nullptr);
}

// role and transport are stored only if they are not empty, launchDirectly only if true; otherwise
// the app meets its default.
struct SplashCase {
  std::string role;
  bool launchDirectly;
  std::string transport;
  std::string route;
};

class StartUp : public Root, public ::testing::WithParamInterface<SplashCase> {};

TEST_P(StartUp, SplashGoesToThePreferredRouteAfterItsEntrance) {
  const SplashCase c = GetParam();
  if (!c.role.empty()) testing::await(store_->setString("preferredRole", c.role));
  if (c.launchDirectly) testing::await(store_->setBool("launchDirectly", true));
  if (!c.transport.empty()) testing::await(store_->setString("defaultTransport", c.transport));
  // Taken before start(), so the measured time includes building the window; 1400 ms is a lower
  // bound and not an exact duration.
  const auto started = std::chrono::steady_clock::now();
  start();
  ASSERT_TRUE(testing::runUntil([&] { return router().location() != "/splash"; }, 10s));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(router().location(), c.route);
  EXPECT_GE(waited, 1400ms);
  EXPECT_EQ(router().depth(), 1u);
}

// In these rows the transport counts only with launchDirectly: a receiver with usb and true goes
// to "/receiver/usb", while a camera with usb and false stops at "/camera".
INSTANTIATE_TEST_SUITE_P(Preferences, StartUp,
                         ::testing::Values(SplashCase{"", false, "", "/receiver"},
                                           SplashCase{"receiver", true, "usb", "/receiver/usb"},
                                           SplashCase{"camera", false, "usb", "/camera"},
                                           SplashCase{"receiver", false, "wifi", "/receiver"}));

TEST_F(Root, ASlowControllerKeepsTheSplashUntilItIsReady) {
  // After 1800 ms about 700 ms of the store's 2500 ms delay are left, so the splash must still be
  // up.
  start({}, 2500ms);
  testing::runFor(1800ms);  // the entrance and the pause are over; the controller is not ready
  EXPECT_EQ(router().location(), "/splash");
  ASSERT_TRUE(testing::runUntil([&] { return router().location() != "/splash"; }, 10s));
  EXPECT_EQ(router().location(), "/receiver");
}

TEST_F(Root, APairingDuringTheWaitForReadyIsNotOverriddenByTheSplash) {
  start({}, 2500ms);
  // By now the 1400 ms entrance is over and the splash waits for the controller, which needs about
  // 900 ms more. The link has to win without that wait.
  testing::runFor(1600ms);
  links_.deliver(kWifiLink);
  ASSERT_TRUE(testing::runUntil([&] { return router().location() == "/camera/wifi"; }, 5s));
  // Once the controller is ready the splash could move on; the extra 300 ms give it the chance, so
  // a stray move would be seen.
  testing::await(state_->session().ready(), 10s);
  testing::runFor(300ms);
  EXPECT_EQ(router().location(), "/camera/wifi");
  EXPECT_EQ(router().depth(), 1u);
}

TEST_F(Root, HomePutsThePreferredRoleFirstAndFollowsChanges) {
  start();
  router().go("/");
  auto* home = dynamic_cast<HomeScreen*>(shown());
  ASSERT_NE(home, nullptr);
  testing::await(state_->session().ready());
  // Looks the card up by position on each call, so after the role change it reads the new order
  // from the same home screen.
  auto titleOf = [&](std::size_t i) { return dynamic_cast<ChoiceCard*>(home->roleCards().at(i))->spec(); };
  // Nothing stored: a computer receives.
  EXPECT_EQ(titleOf(0).title, "Receive video");
  EXPECT_EQ(titleOf(0).badge, "RECOMMENDED ON THIS DEVICE");
  EXPECT_EQ(titleOf(1).title, "Use as camera");
  EXPECT_EQ(titleOf(1).badge, "PHONE");
  // The recommendation belongs to the first place. The card that drops to second shows its own
  // device: PHONE for the camera, COMPUTER for receiving.
  testing::await(state_->session().setPreferredRole(LinkRole::camera));
  testing::runFor(50ms);
  EXPECT_EQ(titleOf(0).title, "Use as camera");
  EXPECT_EQ(titleOf(0).badge, "RECOMMENDED ON THIS DEVICE");
  EXPECT_EQ(titleOf(1).title, "Receive video");
  EXPECT_EQ(titleOf(1).badge, "COMPUTER");
}

// Keyboard use, as GNOME programs have it: Tab walks each screen's controls in reading order with a
// ring on the one in focus, Return takes the focused card, the shortcuts open Help and Settings and
// Escape leaves them.
TEST_F(Root, TheKeyboardWalksEachScreenInReadingOrderAndItsShortcutsWork) {
  start();
  testing::await(state_->session().ready());
  // The pointer rests on the page's empty bottom-left corner, away from every control.
  const std::pair<const char*, int> screens[] = {{"/", 719}, {"/receiver", 719}, {"/camera", 719}, {"/settings", 719}};
  // 719 is the lowest pixel row of the 720 high window.
  for (const auto& [location, parkY] : screens) {
    router().go(location);
    testing::runFor(400ms);
    ASSERT_NE(shown(), nullptr);
    testing::expectReadingOrderWithVisibleFocus(*window_, *shown(), 2, parkY, location);
  }

  // Return on the focused card opens its screen.
  router().go("/receiver");
  testing::runFor(300ms);
  // Clears the focus so that the first Tab starts from the top of the page; otherwise the count of
  // three would land elsewhere.
  window_->unset_focus();
  for (int i = 0; i < 3; ++i) testing::pressKey(GDK_KEY_Tab);  // Home, Settings, "Use USB"
  testing::runFor(100ms);
  ASSERT_NE(dynamic_cast<ChoiceCard*>(window_->get_focus()), nullptr);
  testing::pressKey(GDK_KEY_Return);
  ASSERT_TRUE(testing::runUntil([&] { return router().location() == "/receiver/usb"; }));

  // F1 opens Help and Escape goes back; Ctrl+comma opens Settings and Escape goes back.
  router().go("/");
  testing::runFor(200ms);
  testing::pressKey(GDK_KEY_F1);
  ASSERT_TRUE(testing::runUntil([&] { return router().location() == "/help"; }));
  // A second F1 while Help is open must not stack another page: depth 2 is Home plus one Help.
  testing::pressKey(GDK_KEY_F1);
  testing::runFor(100ms);
  EXPECT_EQ(router().depth(), 2u) << "Help over Help";
  testing::pressKey(GDK_KEY_Escape);
  ASSERT_TRUE(testing::runUntil([&] { return router().location() == "/"; }));
  testing::pressKey(GDK_KEY_comma, GDK_CONTROL_MASK);
  ASSERT_TRUE(testing::runUntil([&] { return router().location() == "/settings"; }));
  testing::pressKey(GDK_KEY_Escape);
  ASSERT_TRUE(testing::runUntil([&] { return router().location() == "/"; }));
  testing::pressKey(GDK_KEY_Escape);
  testing::runFor(100ms);
  EXPECT_EQ(router().location(), "/") << "Escape on Home goes nowhere";

  // Ctrl+Q closes the window, which ends the program.
  testing::pressKey(GDK_KEY_q, GDK_CONTROL_MASK);
  // The fixture still owns the window object, so it can be asked after closing; closing merely
  // hides it.
  EXPECT_TRUE(testing::runUntil([&] { return !window_->get_visible(); }));
}

}  // namespace
}  // namespace tessaron
