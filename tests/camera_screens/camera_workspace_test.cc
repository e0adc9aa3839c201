// The camera workspace of a running session: controls, the error banner, the quality sheet, and the
// blackout with its timers on a clock the test moves.
#include "presentation/screens/camera/camera_workspace.h"
#include "camera_screen_fixture.h"
#include "presentation/screens/camera/quality_selector.h"
#include "presentation/views/icons.h"
#include "tessaron/testing/widget_tree.h"
// Xlib's macros clash with GoogleTest's names: included last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace tessaron::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Matches a whole text, not a part of one.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class CameraWorkspaceTest : public CameraScreenTest {
 protected:
  // A Wi-Fi session that has reached "Connecting securely…", in the workspace.
  CameraWorkspace& running(int width = 900) {
    // A null pairing puts the scanner up first; connecting then switches the screen to the
    // workspace. The status stays at connecting until a test calls showStatus, and the reference
    // holds only while the workspace is shown.
    show(nullptr, LinkTransport::wifi, width);
    await(screen->connect(kWifiLink));
    EXPECT_EQ(screen->view(), SenderView::workspace);
    return *screen->workspace();
  }

  // Hands the event directly to the widget, so nothing checks whether another layer covers it. The
  // widget must be realized to have a window, and the extra reference is needed because
  // gdk_event_free releases the event's window.
  void send(Gtk::Widget& widget, GdkEventType type) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
    event->button.button = 1;
    event->button.x = 40;
    event->button.y = 40;
    event->button.device = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    gtk_widget_event(widget.gobj(), event);
    gdk_event_free(event);
  }
};

// Walks the whole cycle on the manual clock: 60 s to the blackout, the hint's end, one full round
// of the drift, then waking and a second minute.
TEST_F(CameraWorkspaceTest, BlackoutComesAfterAMinuteWhateverTheUserTaps) {
  CameraWorkspace& workspace = running();
  h.showStatus(LinkStatus{LinkRole::camera, LinkPhase::connected, "Live to receiver", {}});
  timers.advance(seconds(59));
  EXPECT_FALSE(workspace.blackout());
  // Tapped at 59 s: if a tap restarted the minute, the blackout would not come with the one second
  // that follows.
  workspace.controls().button(CameraControls::microphone).clicked();
  workspace.controls().button(CameraControls::cameraSwitch).clicked();
  runFor(milliseconds(50));
  timers.advance(seconds(1));
  ASSERT_TRUE(workspace.blackout());
  EXPECT_TRUE(recorder->shown.empty()) << "the automatic blackout says nothing";
  runFor(milliseconds(100));
  shot("camera-blackout-overlay");

  AmoledBlackoutOverlay* overlay = workspace.blackoutOverlay();
  // Exactly two also shows that the minute's own timer is gone once it has fired.
  EXPECT_EQ(timers.pending(), 2u) << "the hint's and the drift's";
  EXPECT_TRUE(overlay->showHint());
  EXPECT_EQ(overlay->alignment(), (OverlayAlignment{0, 0}));
  timers.advance(seconds(4));
  EXPECT_FALSE(overlay->showHint());
  // With the 4 s before, this makes 20 s, the first drift step.
  timers.advance(seconds(16));
  EXPECT_EQ(overlay->positionIndex(), 1);
  EXPECT_EQ(overlay->alignment(), (OverlayAlignment{0.25, -0.3}));
  // One step per 20 s. Move 8 takes index 8 % 8 = 0, so the picture is back in the centre 160 s
  // after the blackout began.
  for (int move = 2; move <= 8; ++move) {
    timers.advance(seconds(20));
    EXPECT_EQ(overlay->alignment(), kDriftAlignments[move % 8]) << "move " << move;
  }
  EXPECT_EQ(overlay->positionIndex(), 0);
  EXPECT_EQ(overlay->alignment(), (OverlayAlignment{0, 0}));

  // Single clicks do nothing; a double click wakes and the minute starts again.
  send(*overlay, GDK_BUTTON_PRESS);
  EXPECT_TRUE(workspace.blackout());
  send(*overlay, GDK_2BUTTON_PRESS);
  EXPECT_FALSE(workspace.blackout());
  EXPECT_EQ(timers.pending(), 1u) << "only the new minute: the drift timer went with the overlay";
  // The count starts from the wake: 59 s is still too early and the sixtieth second darkens the
  // screen again.
  timers.advance(seconds(59));
  EXPECT_FALSE(workspace.blackout());
  timers.advance(seconds(1));
  EXPECT_TRUE(workspace.blackout());
}

// The automatic blackout depends on the phase: connecting never starts the minute, connected
// starts it, and failed ends both the blackout and the countdown.
TEST_F(CameraWorkspaceTest, BlackoutOnlyOverALivePictureAndAFailureShowsAtOnce) {
  CameraWorkspace& workspace = running();
  ASSERT_EQ(controller->status().phase, LinkPhase::connecting);
  // Longer than a minute on purpose: a countdown begun when the workspace opened would have fired
  // by now.
  timers.advance(seconds(90));
  EXPECT_FALSE(workspace.blackout()) << "nothing is sent yet: the screen keeps showing progress";

  // The minute starts when the picture goes live.
  h.showStatus(LinkStatus{LinkRole::camera, LinkPhase::connected, "Live to receiver", {}});
  // The 90 s spent connecting must not count, so a full 60 s is needed from here.
  timers.advance(seconds(59));
  EXPECT_FALSE(workspace.blackout());
  timers.advance(seconds(1));
  ASSERT_TRUE(workspace.blackout());

  // A failure ends the blackout: the banner with its way out shows.
  h.showStatus(LinkStatus{LinkRole::camera, LinkPhase::failed, "Receiver disconnected.", {}});
  runFor(milliseconds(50));
  EXPECT_FALSE(workspace.blackout());
  ASSERT_NE(workspace.bannerAction(), nullptr);
  // Drawable means visible and mapped, so a button that exists but is hidden fails here.
  EXPECT_TRUE(workspace.bannerAction()->get_is_drawable());
  EXPECT_EQ(workspace.bannerAction()->get_label(), "Pair again");
  // Two more minutes in the failed phase: no countdown may be left running that would cover the
  // banner.
  timers.advance(seconds(120));
  EXPECT_FALSE(workspace.blackout());
}

// The session is still connecting here, so the control works without a live picture, unlike the
// automatic blackout. No time is advanced between the click and the check.
TEST_F(CameraWorkspaceTest, TheBlackoutControlActsAtOnceAndSaysHowToWake) {
  CameraWorkspace& workspace = running();
  ControlButton& control = workspace.controls().button(CameraControls::blackout);
  EXPECT_EQ(control.label(), "Blackout");
  EXPECT_EQ(control.icon(), icons::darkMode);
  EXPECT_FALSE(control.active());
  control.clicked();
  EXPECT_TRUE(workspace.blackout());
  ASSERT_NE(bars->current(), nullptr);
  const MessageBar& bar = *bars->current();
  EXPECT_EQ(bar.text, "Blackout mode active. Double-tap the screen to wake.");
  EXPECT_EQ(bar.tone, MessageBarTone::notice);
  EXPECT_EQ(bar.icon, icons::darkMode);
  EXPECT_FALSE(bar.persistent);
}

TEST_F(CameraWorkspaceTest, TheMicrophoneControlShowsItsState) {
  CameraWorkspace& workspace = running();
  ControlButton& mic = workspace.controls().button(CameraControls::microphone);
  EXPECT_EQ(mic.label(), "Mic on");
  EXPECT_TRUE(mic.active());
  EXPECT_EQ(mic.icon(), icons::microphone);
  mic.clicked();
  // The label follows the controller, which finishes the change asynchronously, so the test waits
  // for it; the log entry below shows that the request reached the media layer and did not only
  // change the button.
  ASSERT_TRUE(runUntil([&] { return mic.label() == "Muted"; }));
  EXPECT_FALSE(mic.active());
  EXPECT_EQ(mic.icon(), icons::microphoneOff);
  EXPECT_TRUE(h.log.contains("webrtc.setMicrophoneEnabled false"));
  ControlButton& quality = workspace.controls().button(CameraControls::quality);
  EXPECT_EQ(quality.label(), "1080p 30 FPS");
  EXPECT_TRUE(quality.active());
  EXPECT_EQ(workspace.controls().button(CameraControls::cameraSwitch).label(), "Flip");
  shot("camera-workspace");
}

struct ColumnsCase {
  int width;
  int columns;
};

// The parameter's width is that of the bar itself, not of the window.
class ControlBarColumns : public CameraWorkspaceTest, public ::testing::WithParamInterface<ColumnsCase> {};

TEST_P(ControlBarColumns, RowsFollowTheWidth) {
  const ColumnsCase c = GetParam();
  // The bar spans the width inside the workspace's 16-pixel margins.
  CameraWorkspace& workspace = running(c.width + 32);
  CameraControls& bar = workspace.controls();
  // The scanner shown before the session made the window wider.
  window->resize(c.width + 32, 720);
  // Both conditions are awaited because the new width can be allocated before the bar has chosen
  // its columns.
  ASSERT_TRUE(runUntil([&] { return bar.get_allocated_width() == c.width && bar.layout().columns == c.columns; }))
      << bar.get_allocated_width();
  runFor(milliseconds(100));
  // The padding is taken off once for the whole bar and the rest is shared equally. The division
  // drops the remainder, hence the tolerance of one pixel below.
  const int expectedWidth = (c.width - ControlBarLayout::kPadding) / c.columns;
  std::vector<int> rows;
  for (auto control :
       {CameraControls::quality, CameraControls::microphone, CameraControls::cameraSwitch, CameraControls::blackout}) {
    Gtk::Allocation at = bar.button(control).get_allocation();
    EXPECT_NEAR(at.get_width(), expectedWidth, 1) << "control " << control;
    int y = 0, x = 0;
    // The position is taken relative to the bar, so the rows compare directly wherever the bar
    // sits in the window.
    bar.button(control).translate_coordinates(bar, 0, 0, x, y);
    rows.push_back(y);
  }
  if (c.columns == 4) {
    EXPECT_TRUE(rows[0] == rows[1] && rows[1] == rows[2] && rows[2] == rows[3]);
  } else {
    // Two columns fill row by row: quality and microphone above, camera switch and blackout below.
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_EQ(rows[2], rows[3]);
    const int rowHeight = bar.button(CameraControls::quality).get_allocated_height();
    EXPECT_EQ(rows[2] - rows[0], rowHeight + ControlBarLayout::kRowSpacing);
  }
}

// The two sides of the threshold: 279 pixels still gives two columns, 280 is the first width with
// four.
INSTANTIATE_TEST_SUITE_P(Widths, ControlBarColumns, ::testing::Values(ColumnsCase{279, 2}, ColumnsCase{280, 4}));

// Goes from four columns to two and back. Comparing the focus with the same button's address shows
// that the bar moves its buttons without replacing them or losing the keyboard focus.
TEST_F(CameraWorkspaceTest, TheFocusedControlKeepsTheFocusWhenTheBarChangesRows) {
  CameraWorkspace& workspace = running(600);
  CameraControls& bar = workspace.controls();
  window->resize(600, 720);
  ASSERT_TRUE(runUntil([&] { return bar.layout().columns == 4; }));
  ControlButton& blackout = bar.button(CameraControls::blackout);
  blackout.grab_focus();
  ASSERT_EQ(window->get_focus(), &blackout);
  for (const int columns : {2, 4}) {
    // 279 + 32 = 311 pixels leaves the bar 279 wide, the widest two-column case; 600 leaves 568,
    // well inside four columns.
    window->resize(columns == 2 ? 279 + 32 : 600, 720);
    ASSERT_TRUE(runUntil([&] { return bar.layout().columns == columns; }));
    runFor(milliseconds(100));
    EXPECT_EQ(window->get_focus(), &blackout) << columns << " columns";
    EXPECT_TRUE(blackout.get_mapped()) << columns << " columns";
  }
}

TEST_F(CameraWorkspaceTest, ARefusedPermissionOffersTheSettingsAndOtherFailuresPairAgain) {
  // Set before the session starts, because the start is what asks for the permission. The refusal
  // still lands in the workspace, where the banner shows it.
  h.permissions->camera = PermissionStatus::denied;
  CameraWorkspace& workspace = running();
  ASSERT_EQ(controller->status().errorCode, "permission_denied");
  Gtk::Button* action = workspace.bannerAction();
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->get_label(), "Open Settings");
  action->clicked();
  // The fixture's service answers false, which leads to the message bar awaited next.
  ASSERT_TRUE(runUntil([&] { return settingsOpened == 1; }));
  // Without a settings program the user is told so, with "Retry".
  ASSERT_TRUE(runUntil([&] { return bars->current() && bars->current()->text.rfind("No settings program", 0) == 0; }));
  EXPECT_EQ(bars->current()->action->label, "Retry");

  h.permissions->camera = PermissionStatus::granted;
  h.showStatus(
      LinkStatus{LinkRole::camera, LinkPhase::failed, "Receiver disconnected.", "Local network connection lost"});
  // The button is fetched again, not taken from action, because the banner may have been rebuilt
  // for the new failure.
  EXPECT_EQ(workspace.bannerAction()->get_label(), "Pair again");
  workspace.bannerAction()->clicked();
  ASSERT_TRUE(runUntil([&] { return screen->view() == SenderView::scanner; }));
  // Pairing again must leave nothing of the failure behind: the session is idle and the scanner
  // shows no error.
  EXPECT_EQ(controller->status(), LinkStatus::idle());
  EXPECT_EQ(screen->error(), std::nullopt);
}

TEST_F(CameraWorkspaceTest, PairAgainIsReachableWhileTheFailureBarShows) {
  // The join fails after the start has begun, so the workspace's banner and the failure bar are up
  // together.
  h.signaling->joinOutcome = Outcome::failLater(SocketException("The receiver did not respond."));
  show(nullptr, LinkTransport::wifi, 1280, 720);
  await(screen->connect(kWifiLink));
  ASSERT_TRUE(runUntil([&] { return bars->current() != nullptr; }));
  // Lets the bar settle, so that the click meets the final layout.
  runFor(milliseconds(500));
  Gtk::Button* action = screen->workspace()->bannerAction();
  ASSERT_NE(action, nullptr);
  // A real click, as the window's layers route it, not a call of the button.
  int x = 0, y = 0, originX = 0, originY = 0;
  // A point 10 pixels inside the button, first in window coordinates; adding the window's origin
  // gives the screen coordinates that XTest needs.
  action->translate_coordinates(*window, 10, 10, x, y);
  window->get_window()->get_origin(originX, originY);
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeMotionEvent(display, -1, originX + x, originY + y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  // Xlib buffers requests; without the flush the click could stay unsent while the loop waits for
  // its effect.
  XFlush(display);
  EXPECT_TRUE(runUntil([&] { return screen->view() == SenderView::scanner; }, seconds(10)));
}

TEST_F(CameraWorkspaceTest, TheQualitySheetListsWhatTheCameraOffersAndMarksTheCurrentOne) {
  // Two bits are set, and two profiles are expected in the sheet.
  h.usbBridge->onCapabilities(0b0101);
  CameraWorkspace& workspace = running();
  workspace.controls().button(CameraControls::quality).clicked();
  ASSERT_TRUE(sheets->isOpen());
  auto* sheet = dynamic_cast<QualitySelectorSheet*>(sheets->content());
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(contains(textsOf(*sheet), "Camera Capture Quality"));
  std::vector<std::string> ids;
  // A star marks the current row, so one comparison checks the order, the contents and the mark.
  for (const auto& row : sheet->rows()) ids.push_back(row.id + (row.current ? "*" : ""));
  EXPECT_EQ(ids, (std::vector<std::string>{"720p30", "1080p30*"}));
  runFor(milliseconds(300));
  shot("camera-quality-sheet");

  // The sheet keeps what it showed; choosing the current row still asks the controller.
  await(controller->setQuality("720p30"));
  // The controller is now at 720p30 while the open sheet still marks 1080p30. A sheet that ignored
  // clicks on its marked row would leave the controller at 720p30 and fail the last check.
  EXPECT_TRUE(sheet->rows()[1].current);
  const int before = h.notifications;
  sheet->rows()[1].button->clicked();
  EXPECT_FALSE(sheets->isOpen());
  // The sheet closes at once but the controller changes later; its notification tells when the
  // quality can be read.
  ASSERT_TRUE(runUntil([&] { return h.notifications > before; }));
  EXPECT_EQ(controller->qualityId(), "1080p30");
}

// Home only changes the location, and the camera role must survive it. The pop is then called by
// hand, because the router does not hold this screen, and the session ends asynchronously.
TEST_F(CameraWorkspaceTest, BackNavigationStopsTheSessionAndHomeDoesNot) {
  CameraWorkspace& workspace = running();
  buttonWithTooltip(workspace, "Home")->clicked();
  EXPECT_EQ(router->location(), "/");
  runFor(milliseconds(100));
  EXPECT_EQ(controller->status().role, LinkRole::camera);
  screen->didPopRoute();
  ASSERT_TRUE(runUntil([&] { return controller->status() == LinkStatus::idle(); }));
}

}  // namespace
}  // namespace tessaron::testing
