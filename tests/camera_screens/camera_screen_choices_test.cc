// What the camera screens decide from their inputs, without a window.
#include <gtest/gtest.h>

#include "presentation/screens/camera/camera_controls.h"
#include "presentation/screens/camera/camera_workspace.h"
#include "presentation/screens/camera/pairing_scanner.h"
#include "presentation/screens/camera/status_error_report.h"
#include "presentation/screens/sender_screen.h"

namespace tessaron {
namespace {

// One row of the table: the three inputs of chooseSenderView and the view they must lead to.
struct ViewCase {
  LinkStatus status;
  bool hasPairing;
  LinkTransport transport;
  SenderView expected;
};

class SenderViewChoice : public ::testing::TestWithParam<ViewCase> {};

TEST_P(SenderViewChoice, FirstMatchWins) {
  const ViewCase c = GetParam();
  EXPECT_EQ(chooseSenderView(c.status, c.hasPairing, c.transport), c.expected);
}

// The role matters as much as the phase: the camera's preparing and failed states open the
// workspace, while the receiver's states below never do in this table.
const LinkStatus kPreparing{LinkRole::camera, LinkPhase::preparing, "Starting the camera\u2026", {}};
const LinkStatus kCameraFailed{LinkRole::camera, LinkPhase::failed, "Receiver disconnected.", "x"};
const LinkStatus kCameraIdle{LinkRole::camera, LinkPhase::idle, "Ready", {}};
const LinkStatus kReceiverLive{LinkRole::receiver, LinkPhase::connected, "Camera is live", {}};
const LinkStatus kReceiverFailed{LinkRole::receiver, LinkPhase::failed, "Could not start the receiver.", "x"};

// Rows run from the strongest rule to the weakest: a preparing or failed camera, then an existing
// pairing, then the USB transport, and the scanner as the rest. Inputs overlap on purpose. A live
// receiver with a pairing over USB gives progress, so the pairing beats the USB wait; without the
// pairing, a failed receiver over USB gives usbWaiting.
INSTANTIATE_TEST_SUITE_P(
    Table, SenderViewChoice,
    ::testing::Values(ViewCase{kPreparing, true, LinkTransport::wifi, SenderView::workspace},
                      ViewCase{kPreparing, false, LinkTransport::usb, SenderView::workspace},
                      ViewCase{kCameraFailed, false, LinkTransport::wifi, SenderView::workspace},
                      ViewCase{kCameraIdle, true, LinkTransport::wifi, SenderView::progress},
                      ViewCase{kReceiverLive, true, LinkTransport::usb, SenderView::progress},
                      ViewCase{LinkStatus::idle(), true, LinkTransport::wifi, SenderView::progress},
                      ViewCase{LinkStatus::idle(), false, LinkTransport::usb, SenderView::usbWaiting},
                      ViewCase{kReceiverFailed, false, LinkTransport::usb, SenderView::usbWaiting},
                      ViewCase{LinkStatus::idle(), false, LinkTransport::wifi, SenderView::scanner},
                      ViewCase{kReceiverLive, false, LinkTransport::wifi, SenderView::scanner}));

// The USB pairing is used twice to show the order: with a preview it gives preview, and only
// without one the USB picture. Wi-Fi and a missing pairing both fall through to progress.
TEST(WorkspaceVisualChoice, PreviewThenUsbThenProgress) {
  const PairingInfo usb{"127.0.0.1", 27383, "abcdefghijklmnopqrstuvwx", LinkTransport::usb, {}};
  const PairingInfo wifi{"192.168.1.20", 8090, "abcdefghijklmnopqrstuvwx", LinkTransport::wifi, {}};
  EXPECT_EQ(chooseWorkspaceVisual(true, usb), WorkspaceVisual::preview);
  EXPECT_EQ(chooseWorkspaceVisual(false, usb), WorkspaceVisual::usb);
  EXPECT_EQ(chooseWorkspaceVisual(false, wifi), WorkspaceVisual::progress);
  EXPECT_EQ(chooseWorkspaceVisual(false, std::nullopt), WorkspaceVisual::progress);
}

// Tests both sides of the limit, 280 itself being wide. In both cases 18 pixels of the width are
// not given to buttons: (279 - 18) / 2 = 130.5 and (280 - 18) / 4 = 65.5.
TEST(ControlBarLayout, TwoColumnsBelow280) {
  const ControlBarLayout narrow = ControlBarLayout::forWidth(279);
  EXPECT_EQ(narrow.columns, 2);
  EXPECT_DOUBLE_EQ(narrow.buttonWidth, 130.5);
  const ControlBarLayout wide = ControlBarLayout::forWidth(280);
  EXPECT_EQ(wide.columns, 4);
  EXPECT_DOUBLE_EQ(wide.buttonWidth, 65.5);
}

// The limit is exclusive: 520 already gets the full layout.
TEST(ScannerLayout, CompactBelow520) {
  EXPECT_TRUE(ScannerLayout::forWidth(519).compact);
  EXPECT_FALSE(ScannerLayout::forWidth(520).compact);
}

// The detail is the extra sentence under the message, or nullopt when there is none to add. The
// text is the message, followed by a line break and the detail if there is one.
struct DetailCase {
  LinkStatus status;
  std::optional<std::string> detail;
  std::string text;
};

class FailureDetail : public ::testing::TestWithParam<DetailCase> {};

// Checks both functions on the same status, so the separate detail and the combined text cannot
// drift apart.
TEST_P(FailureDetail, ASentenceIsNeverShownTwice) {
  const DetailCase c = GetParam();
  EXPECT_EQ(failureDetail(c.status), c.detail);
  EXPECT_EQ(failureText(c.status), c.text);
}

// Only the first row has a detail, since its code is a sentence that differs from the message. A
// code equal to the message, the bare code "permission_denied" and a missing code each leave the
// message alone.
INSTANTIATE_TEST_SUITE_P(
    Table, FailureDetail,
    ::testing::Values(DetailCase{{LinkRole::camera, LinkPhase::failed, "Could not connect to the receiver.",
                                  "The receiver did not respond."},
                                 "The receiver did not respond.",
                                 "Could not connect to the receiver.\nThe receiver did not respond."},
                      // Some start failures carry their sentence as their code too.
                      DetailCase{{LinkRole::camera, LinkPhase::failed, "No camera was found.", "No camera was found."},
                                 std::nullopt,
                                 "No camera was found."},
                      DetailCase{{LinkRole::camera, LinkPhase::failed,
                                  "Camera and microphone permissions are required for streaming.", "permission_denied"},
                                 std::nullopt,
                                 "Camera and microphone permissions are required for streaming."},
                      DetailCase{{LinkRole::camera, LinkPhase::failed, "Receiver disconnected.", std::nullopt},
                                 std::nullopt,
                                 "Receiver disconnected."}));

}  // namespace
}  // namespace tessaron
