// The receiver screen in a real window under Xvfb, against a controller with
// fake services and a router: the start after the first frame, the stop after
// back navigation only, the disconnect report, Escape and the clean preview,
// the layout, and redraws that keep what the user holds.
#include <gtest/gtest.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

#include "fake_services.h"
#include "presentation/screens/receiver_screen.h"
#include "presentation/views/message_bar_host.h"
#include "presentation/views/message_bars.h"
#include "presentation/views/router_view.h"
#include "presentation/views/widgets.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/keyboard_walk.h"
#include "tessaron/testing/manual_timers.h"
#include "tessaron/testing/widget_tree.h"
#include "tessaron/testing/x_input.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::buttonWithTooltip;
using testing::runFor;
using testing::runUntil;

// A page that only records where it was.
struct MarkerPage : RoutePage {};

class ReceiverScreenTest : public testing::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    ensureGtkmm();
    AppTheme::apply(theme);
    controller = &h.readyController();
    std::vector<Route> routes;
    for (const char* path : {"/", "/settings"}) {
      routes.push_back({path, [](const RouteState&) { return std::make_unique<MarkerPage>(); }});
    }
    // Both receiver routes build the same screen and differ only in the transport. scope() runs
    // when the page is built, not here, where router is still null.
    routes.push_back({"/receiver/wifi", [this](const RouteState&) {
                        return makeScreenPage<ReceiverScreen>(scope(), LinkTransport::wifi);
                      }});
    routes.push_back({"/receiver/usb", [this](const RouteState&) {
                        return makeScreenPage<ReceiverScreen>(scope(), LinkTransport::usb);
                      }});
    router = std::make_unique<Router>(std::move(routes), "/",
                                      [](const RouteState&) { return std::make_unique<MarkerPage>(); });
    router->start();
    view = std::make_unique<RouterView>(*router, theme.scaffoldBackground);
    // A notification adds an entry only if the current bar's serial differs from the last one
    // recorded, so several notifications about one bar count once, while a new bar with the same
    // text counts again.
    barsSubscription = ListenerSubscription(bars, [this] {
      if (bars.current() && bars.currentSerial() != lastSerial) {
        lastSerial = bars.currentSerial();
        shownBars.push_back(*bars.current());
      }
    });
  }

  void TearDown() override {
    window.reset();
    column.reset();
    barHost.reset();
    view.reset();
    router->dispose();
    runFor(20ms);
  }

  AppScope scope() {
    AppScope s;
    s.session = controller;
    s.router = router.get();
    s.theme = &theme;
    s.messageBars = &bars;
    s.timers = &clock;
    return s;
  }

  // A failed ASSERT in a helper leaves only the helper, so the calling test goes on after it. The
  // extra 100 ms give work that follows the first drawing time to run.
  void showWindow(int width = 1280, int height = 720) {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, height);
    window->add(*view);
    window->show_all();
    ASSERT_TRUE(testing::waitUntilDrawn(GTK_WIDGET(window->gobj())));
    runFor(100ms);
  }

  // As the program's window is laid out: the screens, and the message bar's band below them.
  void showWindowWithBars(int width = 1280, int height = 720) {
    barHost = std::make_unique<MessageBarHost>(bars, theme);
    column = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    column->pack_start(*view, Gtk::PACK_EXPAND_WIDGET);
    column->pack_end(*barHost, Gtk::PACK_SHRINK);
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, height);
    window->add(*column);
    window->show_all();
    ASSERT_TRUE(testing::waitUntilDrawn(GTK_WIDGET(window->gobj())));
    runFor(100ms);
  }

  // A real click in the middle of a control of the bar, once the bar has slid in.
  void clickOnBar(Gtk::Widget* control) {
    ASSERT_NE(control, nullptr);
    runFor(400ms);
    testing::clickAt(GTK_WIDGET(control->gobj()), control->get_allocated_width() / 2,
                     control->get_allocated_height() / 2);
    runFor(100ms);
  }

  // Gives null when the page on show is not a receiver screen, for instance after navigating to a
  // MarkerPage.
  ReceiverScreen* screen() { return dynamic_cast<ReceiverScreen*>(view->shownScreen()); }

  // Opens the receiver route over the home page and waits until its receiver
  // runs.
  ReceiverScreen& openReceiver(const std::string& location, int width = 1280) {
    // The route is pushed before the window exists, so the first frame drawn is already the
    // receiver's, and that frame is what triggers the start.
    router->push(location);
    showWindow(width);
    EXPECT_TRUE(runUntil([&] { return controller->status().phase == LinkPhase::waiting; }));
    return *screen();
  }

  // A key pressed and released over the window, delivered as the X server's events are.
  void pressKey(guint keyval) {
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      // gdk_event_free drops a reference on the event's window, so the event needs one of its own;
      // without the extra reference the window would lose one that belongs to someone else.
      event->key.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
      event->key.send_event = TRUE;
      event->key.time = GDK_CURRENT_TIME;
      event->key.keyval = keyval;
      GdkKeymapKey* keys = nullptr;
      gint count = 0;
      // Key handling may look at the hardware key as well as the keyval, so a keycode that yields
      // this keyval is looked up in the current keymap. If there is none, the field keeps the zero
      // that gdk_event_new gave it.
      if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                            &count) &&
          count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      }
      g_free(keys);
      // GTK expects a key event to carry its device, and events built by hand have none until it
      // is set.
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
      gtk_main_do_event(event);
      // gtk_main_do_event does not take ownership, so the event is freed here in both rounds,
      // press and release.
      gdk_event_free(event);
    }
    runFor(50ms);
  }

  void setStatus(LinkPhase phase, const std::string& message, std::optional<std::string> errorCode) {
    h.showStatus(LinkStatus{LinkRole::receiver, phase, message, std::move(errorCode)});
  }

  testing::ControllerHarness h;
  SessionController* controller = nullptr;
  AppThemeData theme = AppTheme::getTheme(std::nullopt);
  testing::ManualTimerScheduler clock;
  MessageBars bars{clock};
  std::unique_ptr<Router> router;
  std::unique_ptr<RouterView> view;
  std::unique_ptr<MessageBarHost> barHost;
  std::unique_ptr<Gtk::Box> column;
  std::unique_ptr<Gtk::Window> window;
  ListenerSubscription barsSubscription;
  std::uint64_t lastSerial = 0;
  std::vector<MessageBar> shownBars;
};

// The number of usb.listDevices entries stands for the number of starts: 0 before the window is
// shown, 1 after the first frame, and still 1 after the trip to the settings.
TEST_F(ReceiverScreenTest, StartsOnceAfterTheFirstFrameAndStopsOnlyWhenBackNavigationRemovesIt) {
  router->push("/receiver/usb");
  // Built, but no frame yet: nothing has started.
  EXPECT_EQ(h.log.count("usb.listDevices"), 0u);
  showWindow();
  ASSERT_TRUE(runUntil([&] { return controller->status().phase == LinkPhase::waiting; }));
  EXPECT_EQ(h.log.count("usb.listDevices"), 1u);
  EXPECT_EQ(controller->pairing()->transport, LinkTransport::usb);

  // Settings on top and back again: the screen is shown anew but starts
  // nothing.
  buttonWithTooltip(*screen(), "Settings")->clicked();
  EXPECT_EQ(router->location(), "/settings");
  runFor(100ms);
  router->pop();
  // A wrong second start would come only after the screen is drawn again, so it gets 200 ms to
  // reach the log before the count is checked.
  runFor(200ms);
  ASSERT_NE(screen(), nullptr);
  EXPECT_EQ(h.log.count("usb.listDevices"), 1u);
  EXPECT_EQ(controller->status().phase, LinkPhase::waiting);

  // Back navigation removes the screen: the session stops.
  const std::size_t disconnects = h.log.count("usb.disconnect");
  router->pop();
  ASSERT_TRUE(runUntil([&] { return controller->status() == LinkStatus::idle(); }));
  // The count is compared with the one taken just before the pop, because starting may already
  // have logged disconnects; removing the screen must add exactly one.
  EXPECT_EQ(h.log.count("usb.disconnect"), disconnects + 1);
  EXPECT_EQ(router->location(), "/");
}

TEST_F(ReceiverScreenTest, HomeOnlyNavigatesAndLeavesTheSessionRunning) {
  openReceiver("/receiver/wifi");
  // Taken as a baseline instead of assuming zero, since the start may itself have closed the
  // signaling once.
  const std::size_t disconnects = h.log.count("signaling.close");
  buttonWithTooltip(*screen(), "Home")->clicked();
  EXPECT_EQ(router->location(), "/");
  // The test expects that nothing happens, so the main loop must run for a while to give an
  // unwanted stop the chance to show.
  runFor(200ms);
  EXPECT_EQ(controller->status().phase, LinkPhase::waiting);
  EXPECT_EQ(h.log.count("signaling.close"), disconnects);
}

TEST_F(ReceiverScreenTest, AnErrorIsAnnouncedOnceInARedPersistentBarWhoseReconnectRetriesUsb) {
  ReceiverScreen& shown = openReceiver("/receiver/usb");
  ASSERT_TRUE(shownBars.empty());

  setStatus(LinkPhase::waiting, "USB phone disconnected.", "USB phone disconnected.");
  // Decided while drawing, shown at the end of the frame.
  EXPECT_EQ(bars.current(), nullptr);
  ASSERT_TRUE(runUntil([&] { return shownBars.size() == 1; }));
  const MessageBar& bar = shownBars.back();
  EXPECT_EQ(bar.text, "USB phone disconnected.");
  EXPECT_EQ(bar.tone, MessageBarTone::failure);
  EXPECT_TRUE(bar.persistent);
  EXPECT_EQ(bar.duration, 6000ms);
  ASSERT_TRUE(bar.action);
  EXPECT_EQ(bar.action->label, "Reconnect");
  EXPECT_EQ(shown.lastReportedMessage(), "USB phone disconnected.");

  // The same message again: no second bar; the first one outlives its duration.
  setStatus(LinkPhase::waiting, "USB phone disconnected.", "USB phone disconnected.");
  runFor(300ms);
  clock.advance(1min);
  EXPECT_EQ(shownBars.size(), 1u);
  ASSERT_NE(bars.current(), nullptr);

  // A status without an error in between: the same message is announced again,
  // replacing the bar.
  setStatus(LinkPhase::preparing, "Preparing the USB video tunnel\u2026", std::nullopt);
  setStatus(LinkPhase::waiting, "USB phone disconnected.", "USB phone disconnected.");
  ASSERT_TRUE(runUntil([&] { return shownBars.size() == 2; }));
  EXPECT_EQ(bars.waiting(), 0u);

  // "Reconnect": the controller's USB retry tears down and starts again.
  const std::size_t starts = h.log.count("usb.startReceiver");
  bars.pressAction();
  ASSERT_TRUE(runUntil([&] { return h.log.count("usb.startReceiver") == starts + 1; }));
  EXPECT_EQ(bars.current(), nullptr);
}

// A Wi-Fi start that failed has no USB pairing for the controller's retry:
// "Reconnect" starts this screen's receiver again instead of doing nothing.
TEST_F(ReceiverScreenTest, ReconnectAfterAFailedWifiStartStartsTheReceiverAgain) {
  // The failure is arranged before the route is pushed, because the start picks it up soon after
  // the first frame.
  h.signaling->hostOutcome = testing::Outcome::failLater(SocketException("No local network connection was found."));
  // openReceiver cannot be used here: it waits for the waiting phase, which this first start does
  // not reach.
  router->push("/receiver/wifi");
  showWindow();
  ASSERT_TRUE(runUntil([&] { return controller->status().phase == LinkPhase::failed; }));
  ASSERT_TRUE(runUntil([&] { return !shownBars.empty(); }));
  // The bar carries a general sentence, not the text of the exception raised by the fake.
  EXPECT_EQ(shownBars.back().text, "Could not start the receiver.");
  h.signaling->hostOutcome = testing::Outcome::succeed();
  // This count already includes the failed attempt, so the reconnect has to raise it by exactly
  // one.
  const std::size_t hosts = h.log.count("signaling.host");
  bars.pressAction();
  ASSERT_TRUE(runUntil([&] { return controller->status().phase == LinkPhase::waiting; }));
  EXPECT_EQ(h.log.count("signaling.host"), hosts + 1);
}

// The failure bar under the pointer: its cross and its action work, and it goes when what it
// reports has ended or the screen has gone.
TEST_F(ReceiverScreenTest, TheFailureBarClosesByItsCrossAndItsActionAndGoesWithItsState) {
  h.signaling->hostOutcome = testing::Outcome::failLater(SocketException("No local network connection was found."));
  router->push("/receiver/wifi");
  showWindowWithBars();
  ASSERT_TRUE(runUntil([&] { return bars.current() != nullptr; }));
  EXPECT_EQ(bars.current()->text, "Could not start the receiver.");
  runFor(400ms);
  testing::saveScreenshot(GTK_WIDGET(window->gobj()), "receiver-failure-bar");
  clickOnBar(barHost->closeButton());
  EXPECT_EQ(bars.current(), nullptr) << "the cross";

  // Reported again after another status: "Reconnect" under the pointer starts the receiver again.
  setStatus(LinkPhase::preparing, "Preparing the receiver\u2026", std::nullopt);
  setStatus(LinkPhase::failed, "Could not start the receiver.", "No local network connection was found.");
  ASSERT_TRUE(runUntil([&] { return bars.current() != nullptr; }));
  h.signaling->hostOutcome = testing::Outcome::succeed();
  const std::size_t hosts = h.log.count("signaling.host");
  clickOnBar(barHost->actionButton());
  ASSERT_TRUE(runUntil([&] { return h.log.count("signaling.host") == hosts + 1; }));
  EXPECT_EQ(bars.current(), nullptr) << "the action";

  // A failure that ends takes its bar with it.
  setStatus(LinkPhase::failed, "Could not start the receiver.", "No local network connection was found.");
  ASSERT_TRUE(runUntil([&] { return bars.current() != nullptr; }));
  setStatus(LinkPhase::waiting, "Scan the code with your phone", std::nullopt);
  EXPECT_EQ(bars.current(), nullptr) << "the state ended";

  // So does a screen that goes: the bar does not follow the user elsewhere.
  setStatus(LinkPhase::failed, "Could not start the receiver.", "No local network connection was found.");
  ASSERT_TRUE(runUntil([&] { return bars.current() != nullptr; }));
  router->go("/");
  EXPECT_TRUE(runUntil([&] { return bars.current() == nullptr; })) << "Home";
}

// The keyboard reaches the title row and the pairing panel in reading order, with its ring; the
// screen itself keeps no focus (it would keep Tab out of its controls).
TEST_F(ReceiverScreenTest, TabWalksTheTitleRowAndThePairingPanelInReadingOrder) {
  ReceiverScreen& shown = openReceiver("/receiver/wifi");
  EXPECT_FALSE(shown.get_can_focus());
  testing::expectReadingOrderWithVisibleFocus(*window, shown, 2, 719, "/receiver/wifi");
  Gtk::Widget* copy = buttonWithTooltip(shown, "Copy pairing link");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->get_accessible()->get_name(), "Copy pairing link") << "an icon-only button says what it does";
}

TEST_F(ReceiverScreenTest, EscapeWithTheCleanPreviewOffChangesNothing) {
  ReceiverScreen& shown = openReceiver("/receiver/wifi");
  int notifications = 0;
  // Subscribed only once the receiver runs, so the notifications of the start are not counted.
  ListenerSubscription counting(*controller, [&] { ++notifications; });
  // The parent is remembered to catch a display that was moved out and put back elsewhere, which
  // the visible texts alone would not reveal.
  Gtk::Widget* stageParent = shown.videoDisplay().get_parent();
  const auto texts = testing::textsOf(shown);
  const LinkStatus status = controller->status();
  pressKey(GDK_KEY_Escape);
  runFor(100ms);
  EXPECT_EQ(notifications, 1);  // setCleanPreview(false), and nothing else
  EXPECT_FALSE(controller->cleanPreview());
  EXPECT_FALSE(shown.showsCleanPreview());
  EXPECT_EQ(shown.get_visible_child(), &shown.workspace());
  EXPECT_EQ(shown.videoDisplay().get_parent(), stageParent);
  EXPECT_EQ(testing::textsOf(shown), texts);
  EXPECT_EQ(controller->status(), status);
  EXPECT_EQ(router->location(), "/receiver/wifi");
  EXPECT_TRUE(shownBars.empty());
}

TEST_F(ReceiverScreenTest, TheCleanPreviewTakesTheSameDisplayAndEscapeBringsItBack) {
  ReceiverScreen& shown = openReceiver("/receiver/wifi");
  VideoDisplay* display = &shown.videoDisplay();
  // In gtkmm, a->is_ancestor(b) is true when a lies inside b, so this asks whether the display is
  // within the stage, not the reverse.
  ASSERT_TRUE(display->is_ancestor(shown.videoStage()));
  int width = 0, height = 0;
  window->get_size(width, height);

  controller->setCleanPreview(true);
  runFor(100ms);
  EXPECT_TRUE(shown.showsCleanPreview());
  EXPECT_EQ(shown.get_visible_child(), &shown.cleanPreview());
  // Comparing addresses proves that the one display widget was moved to the preview and not
  // replaced by a second one.
  EXPECT_EQ(&shown.videoDisplay(), display);
  EXPECT_TRUE(display->is_ancestor(shown.cleanPreview()));
  int cleanWidth = 0, cleanHeight = 0;
  window->get_size(cleanWidth, cleanHeight);
  // The preview fills the window as it is; a change of size would mean that it had resized the
  // window or made it fullscreen.
  EXPECT_EQ(cleanWidth, width);
  EXPECT_EQ(cleanHeight, height);

  pressKey(GDK_KEY_Escape);
  runFor(100ms);
  EXPECT_FALSE(controller->cleanPreview());
  EXPECT_EQ(shown.get_visible_child(), &shown.workspace());
  EXPECT_TRUE(display->is_ancestor(shown.videoStage()));
}

TEST_F(ReceiverScreenTest, TheWorkspaceFollowsTheWindowWidth) {
  ReceiverScreen& shown = openReceiver("/receiver/wifi", 1280);
  ReceiverWorkspace& workspace = shown.workspace();
  EXPECT_TRUE(workspace.sideBySide());
  EXPECT_TRUE(workspace.showsBrandName());
  EXPECT_EQ(workspace.panelColumn().get_allocated_width(), ReceiverBodyLayout::kPanelWidth);
  EXPECT_EQ(workspace.pairingPanel().codeSquare().get_allocated_width(), 220);
  // The gap is the panel's left edge minus the stage's right edge, where the right edge is x plus
  // width. The order matters: the panel has to stand to the right of the stage.
  const Gtk::Allocation stage = workspace.stageSlot().get_allocation();
  EXPECT_EQ(workspace.panelColumn().get_allocation().get_x() - (stage.get_x() + stage.get_width()),
            ReceiverBodyLayout::kGap);

  window->resize(500, 720);
  // The layout switch and the new allocation can arrive at different moments. Waiting for both
  // keeps the checks below from reading a width left over from the wide layout; in a 500 pixel
  // window the stage must come out below 480.
  ASSERT_TRUE(runUntil([&] { return !workspace.sideBySide() && workspace.stageSlot().get_allocated_width() < 480; }));
  runFor(200ms);
  EXPECT_FALSE(workspace.showsBrandName());  // the bar is 460 wide
  const int listWidth = workspace.stageSlot().get_allocated_width();
  // The expected height is worked out from the width the stage was really given, so the check
  // holds whatever margins surround the list.
  EXPECT_EQ(workspace.stageSlot().get_allocated_height(), ReceiverBodyLayout::stackedStageHeight(listWidth));
  // When stacked, the panel scrolls together with the stage inside the list, and the next check
  // places it directly below the stage.
  EXPECT_TRUE(workspace.pairingPanel().is_ancestor(workspace.list()));
  EXPECT_EQ(workspace.pairingPanel().get_allocation().get_y() -
                (workspace.stageSlot().get_allocation().get_y() + workspace.stageSlot().get_allocated_height()),
            ReceiverBodyLayout::kGap);
  testing::saveScreenshot(GTK_WIDGET(window->gobj()), "receiver-screen-wifi-500");
}

// Notifications update the screen in place: the list keeps its scroll position
// and the focused control keeps the focus.
TEST_F(ReceiverScreenTest, RedrawsKeepTheScrollPositionAndTheFocus) {
  // At a width of 600 the workspace is stacked, which the scroll test needs because only then are
  // stage and panel in the list.
  ReceiverScreen& shown = openReceiver("/receiver/usb", 600);
  ReceiverWorkspace& workspace = shown.workspace();
  ASSERT_TRUE(runUntil([&] { return !workspace.sideBySide(); }));
  runFor(200ms);
  auto adjustment = workspace.list().get_vadjustment();
  // An adjustment clamps its value to upper minus page size. With a range of 100 or less, the
  // position set below could be cut short or already sit at the end, and the test would prove
  // little.
  ASSERT_GT(adjustment->get_upper() - adjustment->get_page_size(), 100);
  adjustment->set_value(100);
  Gtk::Button& retry = workspace.pairingPanel().retryButton();
  retry.grab_focus();
  ASSERT_EQ(window->get_focus(), &retry);

  // Several changes of different kinds follow each other, two statuses and a virtual camera
  // setting, so more than one redraw path gets the chance to disturb scroll position or focus.
  setStatus(LinkPhase::connecting, "Connecting\u2026", std::nullopt);
  setStatus(LinkPhase::waiting, "USB connected. Waiting for the camera\u2026", std::nullopt);
  await(controller->setVirtualCameraEnabled(false));
  runFor(200ms);
  EXPECT_EQ(adjustment->get_value(), 100);
  EXPECT_EQ(window->get_focus(), &retry);
  // Shows that the redraws really took place; without this check, a screen that ignored its
  // notifications would pass the two checks above.
  EXPECT_EQ(workspace.statusPill().status().message, "USB connected. Waiting for the camera\u2026");
}

}  // namespace
}  // namespace tessaron
