// A camera screen in a real window under Xvfb, over a controller with fake services, with the
// window's message bars and sheets and a clock the test moves.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_services.h"
#include "presentation/screens/app_scope.h"
#include "presentation/screens/sender_screen.h"
#include "presentation/views/bottom_sheet_host.h"
#include "presentation/views/message_bar_host.h"
#include "presentation/views/message_bars.h"
#include "presentation/views/widgets.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/manual_timers.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron::testing {

// Opening a screen with a null pairing and passing this link to its connect is how the workspace
// tests start a Wi-Fi session.
inline const char* kWifiLink =
    "tessaron://connect?host=192.168.1.20&port=8090&token=abcdefghijklmnopqrstuvwx&transport=wifi";
inline const char* kUsbLink =
    "tessaron://connect?host=127.0.0.1&port=27383&token=abcdefghijklmnopqrstuvwx&transport=usb";

// Gives the shared, immutable form that show() takes; a null pointer there means the screen opens
// without a pairing.
inline std::shared_ptr<const PairingInfo> pairingOf(const char* link) {
  return std::make_shared<PairingInfo>(PairingInfo::parse(link));
}

// Counts the message bars the screen asks for.
struct BarRecorder {
  // The callback compares serials, not texts, so a repeated notification about the same bar is
  // recorded once, while a new bar with an old text counts again. It captures this and the bars,
  // so the recorder must stay at one address and the bars must outlive it.
  explicit BarRecorder(MessageBars& bars)
      : subscription(bars, [this, &bars] {
          if (bars.current() && bars.currentSerial() != lastSerial) {
            lastSerial = bars.currentSerial();
            shown.push_back(bars.current()->text);
          }
        }) {}
  std::vector<std::string> shown;
  std::uint64_t lastSerial = 0;
  // Kept last: the list and the serial exist before the callback can run, and the subscription
  // ends before they are destroyed.
  ListenerSubscription subscription;
};

// A permission service that only records that the settings were asked for.
class RecordingPermissions : public PermissionService {
 public:
  // The counter belongs to the caller and must outlive this object; the answer is what the screen
  // is told about whether the settings opened.
  explicit RecordingPermissions(int& opened, bool answer) : opened_(opened), answer_(answer) {}
  Future<bool> openAppSettings() override {
    ++opened_;
    return Future<bool>::value(answer_);
  }

 private:
  int& opened_;
  bool answer_;
};

class CameraScreenTest : public XvfbTest {
 protected:
  // The display comes first because GTK needs one. The router's pages are empty markers: the
  // screen under test goes straight into a window, and the router only keeps the location that
  // navigation changes.
  void SetUp() override {
    XvfbTest::SetUp();
    ensureGtkmm();
    AppTheme::apply(theme);
    std::vector<Route> routes;
    for (const char* path : {"/", "/camera", "/settings", "/camera/wifi", "/camera/usb"}) {
      routes.push_back({path, [](const RouteState&) { return std::make_unique<MarkerPage>(); }});
    }
    router = std::make_unique<Router>(std::move(routes), "/camera/wifi",
                                      [](const RouteState&) { return std::make_unique<MarkerPage>(); });
    router->start();
    controller = &h.readyController();
    await(controller->setSendVideoEnabled(true));
    bars = std::make_unique<MessageBars>();
    sheets = std::make_unique<BottomSheetHost>(theme);
    recorder = std::make_unique<BarRecorder>(*bars);
  }

  // The window takes the screen with it, since the screen is a managed child. It goes while the
  // controller, bars and sheets still exist, and the short loop run lets queued callbacks finish
  // before those members are destroyed.
  void TearDown() override {
    window.reset();
    screen = nullptr;
    runFor(std::chrono::milliseconds(50));
  }

  // Hands out raw pointers into the fixture. The timers are the manual ones, so the screen's
  // delays pass only through timers.advance(), not through runFor().
  AppScope scope() { return AppScope{controller, router.get(), &theme, bars.get(), sheets.get(), &timers}; }

  SenderScreen& show(std::shared_ptr<const PairingInfo> pairing, LinkTransport transport, int width = 900,
                     int height = 720) {
    SenderScreen::Options options;
    // The screen may ask for several services; all of them count into settingsOpened, and each
    // reports that no settings opened.
    options.permissions = [this] { return std::make_unique<RecordingPermissions>(settingsOpened, false); };
    screen = Gtk::manage(new SenderScreen(scope(), std::move(pairing), transport, options));
    screen->attachedToRoute(page.token());
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, height);
    // As the program's window has them: the bar in its band below the screen, sheets above both.
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    column->pack_start(*screen, Gtk::PACK_EXPAND_WIDGET);
    column->pack_end(*Gtk::manage(new MessageBarHost(*bars, theme)), Gtk::PACK_SHRINK);
    auto* root = Gtk::manage(new Gtk::Overlay());
    root->add(*column);
    root->add_overlay(*sheets);
    window->add(*root);
    window->show_all();
    // An EXPECT, because the ASSERT macros return void and cannot be used in a function that
    // returns a reference.
    EXPECT_TRUE(waitUntilDrawn(GTK_WIDGET(window->gobj())));
    runFor(std::chrono::milliseconds(100));
    return *screen;
  }

  // Waits for the screen to have this many dialogs open and returns the newest.
  template <class Dialog>
  Dialog* waitForDialog(std::size_t count = 1) {
    // At least this many, within five seconds of real time. The result is null on a timeout and
    // also when the newest dialog is of another type, so callers check it before use.
    if (!runUntil([&] { return screen->openDialogs().size() >= count; }, std::chrono::seconds(5))) return nullptr;
    runFor(std::chrono::milliseconds(100));
    return dynamic_cast<Dialog*>(screen->openDialogs().back());
  }

  // The test window, or the whole screen (with the dialogs).
  void shot(const std::string& name, bool wholeScreen = false) {
    runFor(std::chrono::milliseconds(400));
    saveScreenshot(wholeScreen ? nullptr : GTK_WIDGET(window->gobj()), name);
  }

  struct MarkerPage : RoutePage {};

  // Declared first and so destroyed last: controller points into it.
  ControllerHarness h;
  AppThemeData theme = AppTheme::getTheme(std::nullopt);
  ManualTimerScheduler timers;
  std::unique_ptr<Router> router;
  SessionController* controller = nullptr;
  std::unique_ptr<MessageBars> bars;
  std::unique_ptr<BottomSheetHost> sheets;
  std::unique_ptr<BarRecorder> recorder;
  Liveness page;
  int settingsOpened = 0;
  // Owned by the window, so it is valid only between show() and the window's reset.
  SenderScreen* screen = nullptr;
  std::unique_ptr<Gtk::Window> window;
};

}  // namespace tessaron::testing
