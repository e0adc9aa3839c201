/*
 * Checks the session controller's states, its teardown and its error sentences against fake
 * services. The harness owns the controller and the fakes, which write their calls by name into
 * one shared log, so a test can compare the order of steps as well as the result. Tests that need
 * a started controller take it from readyController(), clear the log or note the notification
 * count, act, and then compare. Two parameterised suites cover the failing teardown steps and the
 * texts that describeError() gives.
 */
#include <gtest/gtest.h>

#include "domain/models/link_exceptions.h"
#include "fake_services.h"
#include "tessaron/platform/errors.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::testing {
namespace {

TEST(SessionControllerCore, ANewControllerIsIdleWithTheDefaults) {
  ControllerHarness h;
  auto& c = h.controller();
  // Comparing with idle() alone would accept whatever idle() holds, so the role and the message
  // are also checked by value.
  EXPECT_EQ(c.status(), LinkStatus::idle());
  EXPECT_FALSE(c.status().role.has_value());
  EXPECT_EQ(c.status().message, "Ready");
  EXPECT_FALSE(c.pairing().has_value());
  EXPECT_EQ(c.videoWidth(), 16);
  EXPECT_EQ(c.videoHeight(), 9);
  EXPECT_EQ(c.qualityId(), "1080p30");
  EXPECT_FALSE(c.sendVideoEnabled());
  EXPECT_TRUE(c.receiveVideoEnabled());
  EXPECT_TRUE(c.audioEnabled());
  EXPECT_FALSE(c.useFrontCamera());
  EXPECT_TRUE(c.keepScreenOn());
  EXPECT_TRUE(c.virtualCameraEnabled());
  EXPECT_EQ(c.orientationMode(), OrientationMode::automatic);
  EXPECT_EQ(c.cropMode(), CropMode::fit);
  // The four numbers are the left, top, right and bottom edges as fractions of the picture, so
  // this is the whole picture.
  EXPECT_EQ(c.freeCropRect(), (engine::PictureRegion{0, 0, 1, 1}));
  EXPECT_EQ(c.defaultTransport(), LinkTransport::wifi);
  EXPECT_EQ(c.preferredRole(), LinkRole::receiver);
  EXPECT_FALSE(c.launchDirectly());
  EXPECT_FALSE(c.streamQualityId().has_value());
  EXPECT_TRUE(c.usbDevices().empty());
}

TEST(SessionControllerCore, FailingRenderersDoNotFailReadyButAreHeld) {
  // No display in this test process: the renderers cannot initialise.
  ControllerHarness h;
  auto& c = h.readyController();
  EXPECT_FALSE(c.localRenderer().isInitialized());
  // The failure waits for the Wi-Fi camera start that needs the renderers: it fails before joining.
  await(c.setSendVideoEnabled(true));
  await(
      c.startSender(PairingInfo{"192.168.1.20", 8090, "abcdefghijklmnopqrstuvwx", LinkTransport::wifi, std::nullopt}));
  EXPECT_EQ(c.status().phase, LinkPhase::failed);
  EXPECT_EQ(c.status().message, "Could not connect to the receiver.");
  // With no join in the log, the failure is known to come before signaling was asked for anything.
  EXPECT_FALSE(h.log.contains("signaling.join"));
}

TEST(SessionControllerCore, StopRunsTheWholeTeardownAndCanRepeat) {
  ControllerHarness h;
  auto& c = h.readyController();
  // Start-up may already have logged calls, and the comparison below is with the whole list.
  h.log.calls.clear();
  await(c.stop());
  await(c.stop());
  // The order counts, since vectors are compared entry by entry. The second stop() finds nothing
  // running and still repeats the four steps, which makes eight entries.
  std::vector<std::string> once{"wakeLock off", "signaling.close", "webrtc.close", "usb.disconnect"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(h.log.calls, twice);
  EXPECT_EQ(c.status(), LinkStatus::idle());
}

// One row of the teardown table: which fake is made to fail, and in which of two ways.
struct FailingStep {
  std::string name;
  // Puts the given outcome into one fake; the other fakes keep succeeding.
  std::function<void(ControllerHarness&, Outcome)> script;
  // True when the step starts and fails while it is awaited, false when the call itself throws.
  // Handling only one of these would let the other cut the teardown short.
  bool later;
};

class TeardownFailureTest : public ::testing::TestWithParam<FailingStep> {};

TEST_P(TeardownFailureTest, EveryOtherStepStillRuns) {
  ControllerHarness h;
  auto& c = h.readyController();
  await(c.startReceiver(LinkTransport::wifi));
  // Without a pairing here, the check after stop() that it is gone would prove nothing.
  ASSERT_TRUE(c.pairing().has_value());
  const auto& step = GetParam();
  step.script(h, step.later ? Outcome::failLater(SocketException("broken"))
                            : Outcome::throwAtStart(std::runtime_error("broken")));
  h.log.calls.clear();
  await(c.stop());
  // The failing step is in the list too, because the fake logs the call even when it then fails.
  EXPECT_EQ(h.log.calls,
            (std::vector<std::string>{"wakeLock off", "signaling.close", "webrtc.close", "usb.disconnect"}));
  EXPECT_EQ(c.status(), LinkStatus::idle());
  EXPECT_FALSE(c.pairing().has_value());
}

// The names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, TeardownFailureTest,
    ::testing::Values(
        FailingStep{"WakeLockAtStart", [](ControllerHarness& h, Outcome o) { h.wakeLockOutcome = o; }, false},
        FailingStep{"SignalingAtStart", [](ControllerHarness& h, Outcome o) { h.signaling->closeOutcome = o; }, false},
        FailingStep{"SignalingWhileAwaited", [](ControllerHarness& h, Outcome o) { h.signaling->closeOutcome = o; },
                    true},
        FailingStep{"WebRtcAtStart", [](ControllerHarness& h, Outcome o) { h.webRtc->closeOutcome = o; }, false},
        FailingStep{"WebRtcWhileAwaited", [](ControllerHarness& h, Outcome o) { h.webRtc->closeOutcome = o; }, true},
        FailingStep{"UsbWhileAwaited", [](ControllerHarness& h, Outcome o) { h.usbBridge->disconnectOutcome = o; },
                    true}),
    [](const auto& info) { return info.param.name; });

TEST(SessionControllerCore, APendingPairingIsTakenOnce) {
  ControllerHarness h;
  auto& c = h.readyController();
  PairingInfo pairing{"127.0.0.1", 27383, "abcdefghijklmnop", LinkTransport::usb, "720p30"};
  int before = h.notifications;
  h.usbBridge->onPairingRequested(pairing);
  EXPECT_EQ(h.notifications, before + 1);
  EXPECT_EQ(c.takePendingPairing(), pairing);
  EXPECT_EQ(c.takePendingPairing(), std::nullopt);

  // This time nobody takes the pairing before stop(), which must drop it so that it cannot start a
  // link later.
  h.usbBridge->onPairingRequested(pairing);
  await(c.stop());
  EXPECT_EQ(c.takePendingPairing(), std::nullopt);
}

TEST(SessionControllerCore, FailWhileIdleHasNoRole) {
  ControllerHarness h;
  auto& c = h.readyController();
  // The exception ends up in the last field of the status as the sentence that the NetworkLoss row
  // below expects.
  h.fail("Something broke.", std::make_exception_ptr(NetworkException()));
  EXPECT_EQ(c.status(),
            (LinkStatus{std::nullopt, LinkPhase::failed, "Something broke.", "Local network connection lost"}));
}

TEST(SessionControllerCore, AfterDisposeStatusesAreStoredSilently) {
  ControllerHarness h;
  auto& c = h.readyController();
  c.dispose();
  // Counted after dispose() returns, so only notifications that come later would show up as a
  // difference.
  int before = h.notifications;
  LinkStatus status{LinkRole::receiver, LinkPhase::waiting, "Scan the code with your phone", std::nullopt};
  h.showStatus(status);
  EXPECT_EQ(c.status(), status);
  // The teardown that dispose() started runs to its last step, telling nobody.
  ASSERT_TRUE(runUntil([&] { return h.log.contains("usb.disconnect"); }));
  // A notification could still follow the last logged step; the short extra run gives it time to
  // arrive before the count is compared.
  runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(h.notifications, before);
  EXPECT_TRUE(h.log.contains("webrtc.close"));
}

struct DescribeCase {
  std::string name;
  std::exception_ptr error;
  std::string text;
};

class DescribeErrorTest : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeErrorTest, GivesTheSentence) {
  EXPECT_EQ(SessionController::describeError(GetParam().error), GetParam().text);
}

// The two CAMERA rows share a code and differ in the message; a message such as "Camera busy." is
// passed on unchanged.
INSTANTIATE_TEST_SUITE_P(
    Errors, DescribeErrorTest,
    ::testing::Values(
        DescribeCase{"ChannelErrorWithoutMessage", std::make_exception_ptr(PlatformException("CAMERA", "")),
                     "The camera could not start."},
        DescribeCase{"ChannelErrorWithMessage", std::make_exception_ptr(PlatformException("CAMERA", "Camera busy.")),
                     "Camera busy."},
        DescribeCase{"StateError", std::make_exception_ptr(StateError("Pairing information is unavailable.")),
                     "Pairing information is unavailable."},
        DescribeCase{"NetworkLoss", std::make_exception_ptr(NetworkException()), "Local network connection lost"},
        DescribeCase{"UsbBridge", std::make_exception_ptr(UsbBridgeException("adb was not found.")),
                     "adb was not found."}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessaron::testing
