/*
 * Drives a SessionController against fake signalling, WebRTC, permission and USB services, mostly
 * in the camera role and at the end as a receiver. A test takes the controller from its harness,
 * starts a session, and then plays the other device by delivering messages or calling the
 * callbacks on the fakes. Results are read from the status, the call log, the fakes' records and
 * the saved settings. Two clocks matter: futures land while the main loop runs, but the
 * controller's time limits pass only when the test advances the harness's timers. Tests that need
 * both must let the loop run first.
 */
#include <gtest/gtest.h>

#include "domain/models/link_exceptions.h"
#include "domain/models/receiver_fingerprint.h"
#include "fake_services.h"
#include "tessaron/platform/errors.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::testing {
namespace {

using nlohmann::json;

// Host, port and token are fixed, so two calls with the same quality compare equal. Without an
// argument the link names no quality.
PairingInfo wifiPairing(std::optional<std::string> quality = std::nullopt) {
  return PairingInfo{"192.168.1.20", 8090, "abcdefghijklmnopqrstuvwx", LinkTransport::wifi, std::move(quality)};
}

// The camera's renderers need a display.
class CameraSession : public XvfbTest {
 protected:
  // Switches sending on, because startSender refuses with send_video_disabled while it is off.
  // Tests call this before they touch the fakes.
  SessionController& ready() {
    auto& c = h.readyController();
    EXPECT_TRUE(c.localRenderer().isInitialized());
    await(c.setSendVideoEnabled(true));
    return c;
  }
  // GoogleTest builds a new fixture object for each test, so the log and the fakes' state do not
  // carry over.
  ControllerHarness h;
};

TEST_F(CameraSession, StepsDownTheChainAndAnswersWithTheProfileThatWorked) {
  auto& c = ready();
  h.webRtc->supportedProfiles = {"720p30", "720p60", "1080p30"};
  await(c.startSender(wifiPairing("1080p60")));
  // 1080p60 is refused and 1080p30 opens, which ends the search. The supported 720p60 is never
  // tried, because it comes later in the chain.
  EXPECT_EQ(h.webRtc->openAttempts, (std::vector<std::string>{"1080p60", "1080p30"}));
  EXPECT_EQ(c.qualityId(), "1080p30");
  // The profile that worked is saved, not the one the link asked for.
  EXPECT_EQ(h.store().getString("quality"), "1080p30");
  EXPECT_EQ(c.status(), (LinkStatus{LinkRole::camera, LinkPhase::connecting, "Connecting securely\u2026", {}}));
  // The join still uses the link as it was given; stepping down does not rewrite the pairing.
  EXPECT_EQ(h.signaling->joined, wifiPairing("1080p60"));
  EXPECT_NE(c.localRenderer().srcObject(), nullptr);
  await(h.signaling->deliver(json{{"type", "offer"}, {"sdp", "v=0 offer"}}));
  // The answer names the profile in use, so the receiver hears about the step down from 1080p60.
  EXPECT_EQ(h.signaling->sent.back(), R"({"type":"answer","sdp":"v=0 answer","quality":"1080p30"})");
  // Only the peer connection's report makes the session live; sending the answer did not.
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  EXPECT_EQ(c.status(), (LinkStatus{LinkRole::camera, LinkPhase::connected, "Live to receiver", {}}));
  h.signaling->onDisconnected();
  EXPECT_EQ(c.status(), (LinkStatus{LinkRole::camera, LinkPhase::failed, "Receiver disconnected.",
                                    "Local network connection lost"}));
  // The lost receiver's peer falls silent afterwards; the reason stays the receiver's leaving.
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kDisconnected);
  EXPECT_EQ(c.status().message, "Receiver disconnected.");
}

TEST_F(CameraSession, AnOfferFromAnotherCertificateThanTheLinkNamesIsRefusedBeforeThePeerSeesIt) {
  auto& c = ready();
  Sha256Digest named{};
  // 32 bytes of 0xab, the same digest that is written out below in the form used by SDP.
  named.fill(0xab);
  PairingInfo pairing = wifiPairing();
  pairing.fingerprint = encodeFingerprint(named);
  const std::string prefix = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=fingerprint:sha-256 ";
  std::string ours;
  // Upper-case pairs with colons between them and none before the first: 32 pairs and 31 colons,
  // 95 characters.
  for (int i = 0; i < 32; ++i) ours += std::string(i ? ":" : "") + "AB";
  std::string theirs = ours;
  // Changes only the last digit, so the final byte is AC instead of AB. A check that compared just
  // the beginning would let it pass.
  theirs.back() = 'C';

  await(c.startSender(pairing));
  await(h.signaling->deliver(json{{"type", "offer"}, {"sdp", prefix + theirs + "\r\n"}}));
  EXPECT_EQ(c.status(), (LinkStatus{LinkRole::camera, LinkPhase::failed, ReceiverNotVerifiedException::kText,
                                    ReceiverNotVerifiedException::kText}));
  EXPECT_FALSE(h.log.contains("webrtc.acceptOffer " + prefix + theirs + "\r\n"));
  // No answer went out either, so the refused sender learns nothing from this side's SDP.
  EXPECT_TRUE(h.signaling->sent.empty());
  EXPECT_TRUE(h.log.contains("webrtc.close"));

  // The same link and the offer of the certificate it names: answered.
  await(c.startSender(pairing));
  await(h.signaling->deliver(json{{"type", "offer"}, {"sdp", prefix + ours + "\r\n"}}));
  EXPECT_EQ(h.signaling->sent.back(), R"({"type":"answer","sdp":"v=0 answer","quality":"1080p30"})");
}

TEST_F(CameraSession, NoMediaPathTenSecondsAfterItsAnswerFailsWithTheReasonThatTheReceiverLeavingKeeps) {
  auto& c = ready();
  await(c.startSender(wifiPairing()));
  await(h.signaling->deliver(json{{"type", "offer"}, {"sdp", "v=0 offer"}}));
  // A disconnected report before the first connection does not fail the session by itself; the
  // status is still connecting just before the limit.
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kDisconnected);
  // Stops one millisecond short of the limit, then takes the last one, which pins the moment of
  // failure exactly.
  h.timers.advance(SessionController::kMediaPathLimit - std::chrono::milliseconds(1));
  EXPECT_EQ(c.status().message, "Connecting securely\u2026");
  h.timers.advance(std::chrono::milliseconds(1));
  const LinkStatus noPath{LinkRole::camera, LinkPhase::failed,
                          "No video could get through between the devices. A firewall or the Wi-Fi network may be "
                          "blocking it.",
                          "Local network connection lost"};
  EXPECT_EQ(c.status(), noPath);
  // A receiver leaving normally gives "Receiver disconnected."; after this failure it must not
  // replace the more useful reason.
  h.signaling->onDisconnected();
  EXPECT_EQ(c.status(), noPath);
}

TEST_F(CameraSession, AMicrophoneThatCannotOpenLeavesAVideoOnlyStreamAndSaysSoOnce) {
  auto& c = ready();
  h.webRtc->microphoneFails = true;
  // Only the smaller profile opens, so the start goes through more than one attempt with the
  // failing microphone, and each could have raised a notice.
  h.webRtc->supportedProfiles = {"720p30"};
  await(c.startSender(wifiPairing("1080p30")));
  EXPECT_EQ(c.status().message, "Connecting securely\u2026");
  // Taking the notice also clears it, which is why the second call finds none.
  EXPECT_EQ(c.takeNotice(),
            (SessionNotice{"Microphone unavailable: sending video only.", std::chrono::milliseconds(6000)}));
  EXPECT_FALSE(c.takeNotice().has_value()) << "one notice for the whole fallback chain";
  await(h.signaling->deliver(json{{"type", "offer"}, {"sdp", "v=0 offer"}}));
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  EXPECT_EQ(c.status().message, "Live to receiver");
}

// A live camera that lost its socket joins the same receiver again with the resume token it was
// given, retrying while the network is away, and gives up after the limit.
TEST_F(CameraSession, ALostSocketIsRejoinedWithTheResumeTokenUntilTheLimit) {
  auto& c = ready();
  await(c.startSender(wifiPairing()));
  await(h.signaling->deliver(json{{"type", "offer"}, {"sdp", "v=0 offer"}}));
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  // Arrives while live; the controller has to keep it, because the rejoin below uses it in place
  // of the link's token.
  await(h.signaling->deliver(json{{"type", "resume"}, {"token", "UmVzdW1lX3Rva2VuX2Zvcl9pdA"}}));

  // The network is away: every join fails, and the camera keeps trying.
  h.signaling->joinOutcome = Outcome::failLater(SocketException("Network is unreachable"));
  h.signaling->lost = true;
  // Drops the first start's join from the log, so the counts below are rejoins only.
  h.log.calls.clear();
  h.signaling->onDisconnected();
  EXPECT_EQ(c.status(), (LinkStatus{LinkRole::camera, LinkPhase::connecting, "Reconnecting\u2026", {}}));
  ASSERT_TRUE(runUntil([&] { return h.log.count("signaling.join") == 1; }));
  // The resume token replaces the one from the link, while the host stays the same.
  EXPECT_EQ(h.signaling->joined->token, "UmVzdW1lX3Rva2VuX2Zvcl9pdA");
  EXPECT_EQ(h.signaling->joined->host, "192.168.1.20");
  runFor(std::chrono::milliseconds(30));  // the failed join lands; the pause begins
  // The pause must already be running when the timers move, so the loop runs before this.
  // Advancing earlier would pass before there was a pause to end.
  h.timers.advance(SessionController::kRejoinInterval);
  ASSERT_TRUE(runUntil([&] { return h.log.count("signaling.join") == 2; }));

  // It is back: the join holds, and the receiver's new offer brings the picture back.
  h.signaling->joinOutcome = Outcome::succeed();
  runFor(std::chrono::milliseconds(30));
  h.timers.advance(SessionController::kRejoinInterval);
  ASSERT_TRUE(runUntil([&] { return h.log.count("signaling.join") == 3; }));
  runFor(std::chrono::milliseconds(20));
  // A successful join is not yet a live session: the message stays until the new peer connection
  // reports connected.
  EXPECT_EQ(c.status().message, "Reconnecting\u2026");
  // The local tracks were added again, since the receiver's new offer is answered with the camera
  // that is already open.
  EXPECT_TRUE(h.log.contains("webrtc.addLocalTracks"));
  await(h.signaling->deliver(json{{"type", "offer"}, {"sdp", "v=0 offer"}}));
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  EXPECT_EQ(c.status(), (LinkStatus{LinkRole::camera, LinkPhase::connected, "Live to receiver", {}}));

  // Lost again without a new resume token: the usual goodbye.
  h.signaling->onDisconnected();
  EXPECT_EQ(c.status().message, "Receiver disconnected.");
}

TEST_F(CameraSession, ARejoinThatNeverSucceedsEndsInTheUsualGoodbyeAfterTheLimit) {
  auto& c = ready();
  await(c.startSender(wifiPairing()));
  await(h.signaling->deliver(json{{"type", "offer"}, {"sdp", "v=0 offer"}}));
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  await(h.signaling->deliver(json{{"type", "resume"}, {"token", "UmVzdW1lX3Rva2VuX2Zvcl9pdA"}}));
  h.signaling->joinOutcome = Outcome::failLater(SocketException("Network is unreachable"));
  h.signaling->lost = true;
  h.signaling->onDisconnected();
  // A round has two halves: real time for the failed join to land, then timer time for the pause
  // before the next try. The 31 rounds must add up to more than the rejoin limit, so changing the
  // limit or the interval may call for another number.
  for (int second = 0; second < 31; ++second) {
    runFor(std::chrono::milliseconds(30));
    h.timers.advance(SessionController::kRejoinInterval);
  }
  ASSERT_TRUE(runUntil([&] { return c.status().phase == LinkPhase::failed; })) << c.status().message;
  // The same ending as a plain disconnect; the network errors of the failed tries do not show.
  EXPECT_EQ(c.status(), (LinkStatus{LinkRole::camera, LinkPhase::failed, "Receiver disconnected.",
                                    "Local network connection lost"}));
}

TEST_F(CameraSession, ARefusedMicrophoneStopsBeforeTheCamera) {
  auto& c = ready();
  h.permissions->microphone = PermissionStatus::denied;
  await(c.startSender(wifiPairing()));
  EXPECT_EQ(c.status(),
            (LinkStatus{LinkRole::camera, LinkPhase::failed,
                        "Camera and microphone permissions are required for streaming.", "permission_denied"}));
  // A refused permission stops the start before a profile is tried. A microphone that is allowed
  // but cannot open only costs the sound.
  EXPECT_TRUE(h.webRtc->openAttempts.empty());
}

TEST_F(CameraSession, DisabledSendingKeepsThePairingForRetry) {
  auto& c = ready();
  await(c.setSendVideoEnabled(false));
  await(c.startSender(wifiPairing()));
  EXPECT_EQ(c.status(), (LinkStatus{LinkRole::camera, LinkPhase::failed, "Video sending is disabled in Settings.",
                                    "send_video_disabled"}));
  // The refused start still stored its pairing, which the retry needs once sending is on again.
  EXPECT_EQ(c.pairing(), wifiPairing());
  await(c.setSendVideoEnabled(true));
  await(c.retrySender());
  EXPECT_EQ(c.status().message, "Connecting securely\u2026");
}

TEST_F(CameraSession, TheScreenStaysAwakeEvenWithKeepScreenOnOff) {
  auto& c = ready();
  await(c.toggleKeepScreenOn());
  ASSERT_FALSE(c.keepScreenOn());
  // Forgets the calls made while getting ready, so the list below holds only what the start did.
  h.wakeLock.clear();
  await(c.startSender(wifiPairing()));
  EXPECT_EQ(h.wakeLock, (std::vector<bool>{false, true}));  // the teardown's release, then the grant
}

TEST_F(CameraSession, NoWorkingProfileFailsWithTheReasonAndRetryUsesThatPairing) {
  auto& c = ready();
  h.webRtc->supportedProfiles.clear();
  await(c.startSender(wifiPairing("720p60")));
  EXPECT_EQ(c.status().role, LinkRole::camera);
  EXPECT_EQ(c.status().phase, LinkPhase::failed);
  // Names the last profile tried, 720p30, and not the requested 720p60, so the chain went on to
  // its end.
  EXPECT_EQ(c.status().message,
            "No supported camera profile was found: OverconstrainedError: The camera cannot deliver 720p30.");
  // The session's pairing is let go after this failure, yet the retry below still works, so it
  // must have its own record of what to start.
  EXPECT_FALSE(c.pairing().has_value());
  EXPECT_TRUE(h.log.contains("webrtc.close"));
  h.webRtc->supportedProfiles = {"720p30"};
  await(c.retrySender());
  EXPECT_EQ(c.status().message, "Connecting securely\u2026");
  EXPECT_EQ(c.qualityId(), "720p30");
}

TEST_F(CameraSession, SendingOverUsbIsReportedAsUnavailable) {
  auto& c = ready();
  // The failure comes back through the status; the await itself does not throw.
  await(c.startSender(PairingInfo{"127.0.0.1", 27383, "abcdefghijklmnop", LinkTransport::usb, std::nullopt}));
  EXPECT_EQ(c.status().phase, LinkPhase::failed);
  EXPECT_EQ(c.status().message, "No supported USB camera profile was found: USB sending is available on Android.");
}

TEST_F(CameraSession, SwitchingCameraFlipsTheSavedChoiceAndTheTrack) {
  auto& c = ready();
  await(c.startSender(wifiPairing()));
  await(c.switchCamera());
  // The first switch selects the front camera, so the choice started on the other one. It is saved
  // as well as applied to the track.
  EXPECT_TRUE(c.useFrontCamera());
  EXPECT_EQ(h.store().getBool("useFrontCamera"), true);
  EXPECT_TRUE(h.log.contains("webrtc.switchCamera"));
  await(c.setAudioEnabled(false));
  // Muting acts on the running microphone and is remembered in the settings.
  EXPECT_TRUE(h.log.contains("webrtc.setMicrophoneEnabled false"));
  EXPECT_EQ(h.store().getBool("audioEnabled"), false);
}

TEST_F(CameraSession, AQualityRequestWhileLiveReopensAndRenegotiates) {
  auto& c = ready();
  await(c.startSender(wifiPairing()));
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  // The request gives no frame rate; "720p" is taken as 720p30.
  await(h.signaling->deliver(json{{"type", "request_quality"}, {"quality", "720p"}}));
  EXPECT_EQ(c.qualityId(), "720p30");
  EXPECT_EQ(h.webRtc->openAttempts.back(), "720p30");
  EXPECT_TRUE(h.log.contains("webrtc.removeLocalTracks"));
  // Guards the index below: with fewer than two messages, size() - 2 would wrap round to a huge
  // number.
  ASSERT_GE(h.signaling->sent.size(), 2u);
  // Order matters here: the new quality is announced first, and the offer for the reopened tracks
  // follows it.
  EXPECT_EQ(h.signaling->sent[h.signaling->sent.size() - 2], R"({"type":"quality","quality":"720p30"})");
  EXPECT_EQ(h.signaling->sent.back(), R"({"type":"offer","sdp":"v=0 offer"})");
}

// --- USB receiver and quality ---

struct ClampCase {
  std::string name;
  std::string selected;
  // Handed to onCapabilities as it is: the phone's report of the profiles it offers.
  std::int64_t mask;
  // Expected both in the saved setting and as the controller's current quality.
  std::string chosen;
};

class ClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ClampTest, PicksTheBestProfileThePhoneOffers) {
  ControllerHarness next;
  // Stored before the controller is made ready, so that it loads the choice at its start; the
  // assertion below confirms that it did.
  await(next.store().setString("quality", GetParam().selected));
  auto& d = next.readyController();
  ASSERT_EQ(d.qualityId(), GetParam().selected);
  next.usbBridge->onCapabilities(GetParam().mask);
  ASSERT_TRUE(runUntil([&] { return next.store().getString("quality") == GetParam().chosen; }));
  EXPECT_EQ(d.qualityId(), GetParam().chosen);
  int notifications = next.notifications;
  // The same report a second time changes nothing, so listeners must not be notified again.
  next.usbBridge->onCapabilities(GetParam().mask);
  EXPECT_EQ(next.notifications, notifications);
}

// From 1080p60 the resolution stays and the rate drops to 30. From 1080p30 the size drops to
// 720p30 instead of the rate going up. When nothing fits, 720p60 ends at 1080p60.
INSTANTIATE_TEST_SUITE_P(Cases, ClampTest,
                         ::testing::Values(ClampCase{"FullHdFluidTo1080p30", "1080p60", 0b0101, "1080p30"},
                                           ClampCase{"NothingFitsTakesTheFirst", "720p60", 0b1000, "1080p60"},
                                           ClampCase{"FrameRateIsNeverRaised", "1080p30", 0b0011, "720p30"}),
                         [](const auto& info) { return info.param.name; });

TEST(SessionControllerUsb, EventsDriveTheUsbReceiver) {
  ControllerHarness h;
  auto& c = h.readyController();
  await(c.startReceiver(LinkTransport::usb));
  // A reported width of 0 is raised to 16, and the session still counts as live.
  h.usbBridge->onConnected(0, 1080, std::nullopt, std::nullopt);
  EXPECT_EQ(c.videoWidth(), 16);
  EXPECT_EQ(c.status(), (LinkStatus{LinkRole::receiver, LinkPhase::connected, "Live over USB", {}}));
  h.usbBridge->onConnected(1920, 1080, std::nullopt, std::nullopt);
  // Derived from the picture size: 1920x1080 with no further details is taken as 1080p30.
  EXPECT_EQ(c.streamQualityId(), "1080p30");
  c.setCleanPreview(true);
  h.usbBridge->onDisconnected("The phone went away.");
  // A lost phone leaves the receiver waiting for it to return, not failed. The reason serves as
  // both message and code.
  EXPECT_EQ(c.status(),
            (LinkStatus{LinkRole::receiver, LinkPhase::waiting, "The phone went away.", "The phone went away."}));
  // The clean preview ends with the connection.
  EXPECT_FALSE(c.cleanPreview());

  await(c.selectUsbDevice(UsbDevice{"XYZ", "Other"}));  // waiting: only recorded
  EXPECT_EQ(h.log.count("usb.startReceiver"), 1u);
  EXPECT_EQ(c.selectedUsbDevice(), (UsbDevice{"XYZ", "Other"}));

  await(c.requestQuality("1080p"));
  // "1080p" is completed to 1080p30 before it goes to the phone.
  EXPECT_TRUE(h.log.contains("usb.requestSenderQuality 1080p30"));
  EXPECT_EQ(c.streamQualityId(), "1080p30");

  await(c.retryUsbConnection());
  // Unlike choosing a device while waiting, a retry really starts the receiver again.
  EXPECT_EQ(h.log.count("usb.startReceiver"), 2u);
  EXPECT_EQ(h.usbBridge->receiverPairing->port, 27383);
}

TEST(SessionControllerUsb, WifiReceiverIgnoresUsbEventsAndAsksTheCameraForQuality) {
  ControllerHarness h;
  auto& c = h.readyController();
  await(c.startReceiver(LinkTransport::wifi));
  // A snapshot to compare against: neither the USB event nor the USB retry may change a Wi-Fi
  // session.
  LinkStatus before = c.status();
  h.usbBridge->onDisconnected("gone");
  await(c.retryUsbConnection());
  EXPECT_EQ(c.status(), before);
  EXPECT_EQ(h.log.count("usb.startReceiver"), 0u);
  await(c.requestQuality("720p60"));
  // Over Wi-Fi the request travels as a signalling message to the camera, not through the USB
  // bridge.
  EXPECT_EQ(h.signaling->sent.back(), R"({"type":"request_quality","quality":"720p60"})");
  // The label follows the request at once, before the camera has answered.
  EXPECT_EQ(c.qualityLabel(), "720p 60 FPS");
}

}  // namespace
}  // namespace tessaron::testing
