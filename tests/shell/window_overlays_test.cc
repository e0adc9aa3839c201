// The window's message bars and bottom sheets, and the route hooks screens rely on.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include "presentation/screens/app_scope.h"
#include "presentation/views/bottom_sheet_host.h"
#include "presentation/views/message_bar_host.h"
#include "presentation/views/message_bars.h"
#include "presentation/views/router_view.h"
#include "presentation/views/widgets.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/manual_timers.h"
#include "tessaron/testing/widget_tree.h"
#include "tessaron/testing/x_input.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron {
namespace {

using namespace std::chrono_literals;

// Tests the queue of message bars on a clock that moves only when told to, then the GTK widgets
// that show bars, sheets and routed screens in a real window. The queue tests put bars in with
// bar(), advance the time and read the front one through shownText, which gives "(none)" when
// nothing is showing. The WindowOverlays tests add keyboard and pointer input, and wait for the
// first drawing before sending any. Sheets report their end through a future, and screens through
// the hooks that RecordingScreen notes down.
std::string shownText(const MessageBars& bars) { return bars.current() ? bars.current()->text : "(none)"; }

MessageBar bar(std::string text, std::chrono::milliseconds duration = MessageBar::kStandardDuration,
               bool persistent = false) {
  MessageBar b;
  b.text = std::move(text);
  b.duration = duration;
  b.persistent = persistent;
  return b;
}

TEST(MessageBars, ShowOneAtATimeInTheOrderAskedEachForItsOwnDuration) {
  testing::ManualTimerScheduler clock;
  MessageBars bars(clock);
  bars.show(bar("first"));
  bars.show(bar("second", 8s));
  bars.show(bar("third", 6s));
  // Each advance is added to the ones before it: the changes fall at 4000 ms, at 12000 ms (4 s + 8
  // s) and at 18000 ms (+ 6 s). Every change is checked 1 ms early and again on time, so a
  // duration counted from show() instead of from the bar's turn would fail.
  struct Step {
    std::chrono::milliseconds advance;
    const char* shown;
  } steps[] = {{0ms, "first"}, {3999ms, "first"}, {1ms, "second"}, {7999ms, "second"},
               {1ms, "third"}, {5999ms, "third"}, {1ms, "(none)"}};
  for (const Step& step : steps) {
    clock.advance(step.advance);
    EXPECT_EQ(shownText(bars), step.shown) << "at " << clock.now().count() << " ms";
  }
  // An emptied queue must leave no timer behind it.
  EXPECT_EQ(clock.pending(), 0u);
}

TEST(MessageBars, APersistentBarStaysUntilItIsReplacedAndTheNextOneShowsAfterIt) {
  testing::ManualTimerScheduler clock;
  MessageBars bars(clock);
  bars.show(bar("Phone disconnected.", 6s, true));
  // The 6 s given above has no effect on a persistent bar, even after ten minutes.
  clock.advance(10min);
  EXPECT_EQ(shownText(bars), "Phone disconnected.");
  bars.show(bar("Pairing link copied"));  // waits behind the persistent bar
  clock.advance(1min);
  EXPECT_EQ(shownText(bars), "Phone disconnected.");
  // waiting() leaves out the visible bar: two are held here and one is counted.
  EXPECT_EQ(bars.waiting(), 1u);
  // The next report replaces the visible one; the copy notice, asked for earlier, comes first.
  bars.hideCurrent();
  bars.show(bar("The video link was interrupted.", 6s, true));
  EXPECT_EQ(shownText(bars), "Pairing link copied");
  // The copy notice has the standard duration, so 4 s are enough to end it and let the persistent
  // report move up.
  clock.advance(4s);
  EXPECT_EQ(shownText(bars), "The video link was interrupted.");
}

TEST(MessageBars, AnEarlierBarsTimeDoesNotCutShortTheBarAfterIt) {
  testing::ManualTimerScheduler clock;
  MessageBars bars(clock);
  bars.show(bar("short"));
  // "short" goes at 3 s, one second before its timer is due. "long" then runs from 3 s to 11 s. If
  // the old timer were still live, it would fire at 4 s and take "long" away after one second.
  clock.advance(3s);
  bars.hideCurrent();
  bars.show(bar("long", 8s));
  clock.advance(7s);  // the first bar's 4 s ended a while ago
  EXPECT_EQ(shownText(bars), "long");
  clock.advance(1s);
  EXPECT_EQ(shownText(bars), "(none)");
}

TEST(MessageBars, PressingTheActionHidesTheBarThenRunsTheActionOnce) {
  testing::ManualTimerScheduler clock;
  MessageBars bars(clock);
  int runs = 0;
  // Notes which bar is up while the action runs, which proves the order: the pressed bar is
  // already gone and "queued" has taken its place.
  std::string shownDuringAction;
  MessageBar retry = bar("Receiver disconnected.", 6s, true);
  retry.action = MessageBarAction{"Retry", [&] {
                                    ++runs;
                                    shownDuringAction = shownText(bars);
                                    // The action shows a bar from inside pressAction(), so the
                                    // queue has to be in a consistent state before it calls the
                                    // action. The new bar lines up behind "queued".
                                    bars.show(bar("Starting the camera\u2026"));
                                  }};
  bars.show(retry);
  bars.show(bar("queued"));
  bars.pressAction();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(shownDuringAction, "queued");
  bars.pressAction();  // "queued" has no action: it just goes
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(shownText(bars), "Starting the camera\u2026");
  // clear() also has to cancel the visible bar's timer, which the pending count below checks.
  bars.clear();
  EXPECT_EQ(shownText(bars), "(none)");
  EXPECT_EQ(clock.pending(), 0u);
}

class WindowOverlays : public testing::XvfbTest {
 protected:
  // The order matters: GTK opens its display when it starts, so the base fixture goes first, and
  // the theme is applied once gtkmm is ready.
  void SetUp() override {
    XvfbTest::SetUp();
    ensureGtkmm();
    AppTheme::apply(theme);
  }

  // The window belongs to the fixture and outlives the widgets, which are locals of the test body.
  // A failed ASSERT here leaves only this helper, not the test that called it.
  void showInWindow(Gtk::Widget& widget) {
    window = std::make_unique<Gtk::Window>();
    // The tests' click positions rely on this size: y = 590 is near the bottom edge, where a sheet
    // lies, and y = 20 is near the top, on the scrim.
    window->set_default_size(800, 600);
    window->add(widget);
    window->show_all();
    ASSERT_TRUE(testing::waitUntilDrawn(GTK_WIDGET(window->gobj())));
  }

  // Built along with the fixture, so before SetUp() applies it.
  AppThemeData theme = AppTheme::getTheme(std::nullopt);
  std::unique_ptr<Gtk::Window> window;
};

TEST_F(WindowOverlays, TheHostDrawsTheBarWithItsActionAndACloseControlThatDismissesIt) {
  testing::ManualTimerScheduler clock;
  MessageBars bars(clock);
  Gtk::Overlay root;
  Gtk::Box page;
  root.add(page);
  MessageBarHost host(bars, theme);
  root.add_overlay(host);
  showInWindow(root);
  EXPECT_FALSE(host.get_reveal_child());

  int reconnects = 0;
  MessageBar report = bar("Phone disconnected. Ready to pair again.", 6s, true);
  report.tone = MessageBarTone::failure;
  report.action = MessageBarAction{"Reconnect", [&] { ++reconnects; }};
  bars.show(report);
  // No main loop runs between show() and these checks, so the host has to rebuild its widgets
  // within the call.
  ASSERT_NE(host.textLabel(), nullptr);
  EXPECT_EQ(host.textLabel()->get_text(), "Phone disconnected. Ready to pair again.");
  ASSERT_NE(host.actionButton(), nullptr);
  EXPECT_EQ(host.actionButton()->get_label(), "Reconnect");
  EXPECT_TRUE(host.get_reveal_child());
  host.actionButton()->clicked();
  EXPECT_EQ(reconnects, 1);
  EXPECT_EQ(bars.current(), nullptr);

  bars.show(bar("Pairing link copied"));
  // This bar carries no action, so the host must drop the button of the bar before it and return
  // null.
  EXPECT_EQ(host.actionButton(), nullptr);
  ASSERT_NE(host.closeButton(), nullptr);
  host.closeButton()->clicked();
  EXPECT_EQ(bars.current(), nullptr);
  EXPECT_FALSE(host.get_reveal_child());
}

TEST_F(WindowOverlays, ASheetCompletesWhenClosedByTheScrimOrEscapeOrByTheNextSheet) {
  Gtk::Overlay root;
  Gtk::Box page;
  root.add(page);
  BottomSheetHost sheets(theme);
  root.add_overlay(sheets);
  showInWindow(root);
  EXPECT_FALSE(sheets.get_visible());

  // The label is created without Gtk::manage and handed over; the test never deletes it.
  Future<void> first = sheets.open(new Gtk::Label("Camera framing"));
  EXPECT_TRUE(sheets.isOpen());
  EXPECT_TRUE(sheets.get_visible());
  Future<void> second = sheets.open(new Gtk::Label("Camera Capture Quality"));
  // Opening the second sheet is what completes the first future; nothing else has closed that
  // sheet.
  testing::await(first);
  EXPECT_FALSE(second.isDone());
  ASSERT_NE(sheets.content(), nullptr);
  EXPECT_EQ(testing::textsOf(*sheets.content()), std::vector<std::string>{"Camera Capture Quality"});

  // Escape inside the sheet closes it (once the sheet has been laid out and holds the focus).
  testing::runFor(std::chrono::milliseconds(300));
  testing::clickAt(GTK_WIDGET(window->gobj()), 400, 590);  // inside the sheet: nothing happens
  EXPECT_TRUE(sheets.isOpen());
  testing::pressKey(GDK_KEY_Escape);
  testing::await(second);
  EXPECT_FALSE(sheets.isOpen());
  // isOpen() turns false before the widget is hidden, so visibility is waited for rather than
  // checked at once.
  EXPECT_TRUE(testing::runUntil([&] { return !sheets.get_visible(); }));

  // A click on the scrim above the sheet closes the next one.
  Future<void> third = sheets.open(new Gtk::Label("Camera framing"));
  testing::runFor(std::chrono::milliseconds(300));
  testing::clickAt(GTK_WIDGET(window->gobj()), 400, 20);
  testing::await(third);
}

TEST_F(WindowOverlays, TheKeyboardMovesIntoAnOpenSheetAndTabStaysInIt) {
  Gtk::Overlay root;
  Gtk::Box page;
  Gtk::Button underneath("Under the scrim");
  // Gives the page something that can take the focus, so a Tab leaking out of the sheet would be
  // noticed.
  page.pack_start(underneath, Gtk::PACK_SHRINK);
  root.add(page);
  BottomSheetHost sheets(theme);
  root.add_overlay(sheets);
  showInWindow(root);

  auto* content = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0);
  auto* first = Gtk::manage(new Gtk::Button("720p 30 FPS"));
  auto* second = Gtk::manage(new Gtk::Button("1080p 30 FPS"));
  content->pack_start(*first, Gtk::PACK_SHRINK);
  content->pack_start(*second, Gtk::PACK_SHRINK);
  Future<void> closed = sheets.open(content);
  // The focus may arrive some time after open(), so it is polled.
  ASSERT_TRUE(testing::runUntil([&] { return window->get_focus() == first; })) << "into the sheet";
  // The pointer is moved but not clicked: a click at this height would hit the scrim and close the
  // sheet.
  testing::pointTo(GTK_WIDGET(window->gobj()), 400, 20);
  testing::pressKey(GDK_KEY_Tab);
  EXPECT_EQ(window->get_focus(), second);
  testing::pressKey(GDK_KEY_Tab);
  EXPECT_EQ(window->get_focus(), first) << "round to the first, not to the page under the scrim";
  // Going backwards from the first button must wrap as well, to the last one.
  testing::pressKey(GDK_KEY_Tab, GDK_SHIFT_MASK);
  EXPECT_EQ(window->get_focus(), second);
  testing::pressKey(GDK_KEY_Escape);
  testing::await(closed);
}

// A screen that records its route hooks.
class RecordingScreen : public Gtk::Box, public RouteAwareScreen {
 public:
  // The counter belongs to the test, so it can still be read after the screen is destroyed.
  explicit RecordingScreen(int* pops) : pops_(pops) {}
  void attachedToRoute(LivenessToken mounted) override { mounted_ = mounted; }
  void didPopRoute() override { ++*pops_; }
  LivenessToken mounted_;

 private:
  int* pops_;
};

TEST_F(WindowOverlays, BackNavigationPopsTheTopPageAndTellsItsScreenButGoingElsewhereDoesNot) {
  int pops = 0;
  RecordingScreen* last = nullptr;
  // Builds a new screen at each call and keeps a plain pointer to the latest, as the page takes
  // ownership.
  auto page = [&](const RouteState&) {
    auto screen = std::make_unique<RecordingScreen>(&pops);
    last = screen.get();
    return std::make_unique<ScreenPage>(std::move(screen));
  };
  Router router({{"/", page}, {"/receiver/wifi", page}}, "/", page);
  router.start();
  RouterView view(router, theme.scaffoldBackground);
  showInWindow(view);

  router.push("/receiver/wifi");
  RecordingScreen* receiver = last;
  EXPECT_TRUE(receiver->mounted_.isAlive());
  router.go("/");  // "Home" replaces the stack: not a back navigation
  EXPECT_FALSE(receiver->mounted_.isAlive());
  EXPECT_EQ(pops, 0);

  // go() left only "/" in the stack, so this push makes it two deep and gives Alt+Left one page to
  // pop.
  router.push("/receiver/wifi");
  receiver = last;
  // Alt+Left, as in other desktop programs (the pointer over the window gives it the keyboard).
  testing::clickAt(GTK_WIDGET(window->gobj()), 10, 10);
  testing::pressKey(GDK_KEY_Left, GDK_MOD1_MASK);
  EXPECT_EQ(pops, 1);
  EXPECT_FALSE(receiver->mounted_.isAlive());
  EXPECT_EQ(router.location(), "/");
  // The mouse's back button at the first page does nothing.
  testing::clickAt(GTK_WIDGET(window->gobj()), 10, 10, 8);
  // Still the one pop from Alt+Left: with a single page left there is nothing to go back to.
  EXPECT_EQ(pops, 1);
  router.push("/receiver/wifi");
  testing::clickAt(GTK_WIDGET(window->gobj()), 10, 10, 8);
  EXPECT_EQ(pops, 2);
}

}  // namespace
}  // namespace tessaron
