// A receiver controller with the real signalling and WebRTC services, and a scripted camera peer
// (a second pair of real services with the engine's test-pattern camera), in a private network.
#include <gtest/gtest.h>

#include <deque>

#include "fake_services.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/media_devices.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::testing {
namespace {

using nlohmann::json;

// The phone's side, scripted: answers the receiver's offer and trickles candidates both ways.
class ScriptedCamera {
 public:
  // Joining comes last: an offer may arrive as soon as the socket is open, and by then the peer
  // must exist and hold the camera's tracks to answer with. The pairing is taken by value because
  // the coroutine needs it after several suspensions.
  Future<void> start(PairingInfo pairing) {
    stream_ = co_await rtc_.openCamera(false, CameraQualityProfile::p720p30, false);
    co_await rtc_.createPeer(
        [this](const webrtc::RTCIceCandidate& c) {
          // An empty candidate marks the end of gathering and carries nothing to pass on.
          if (!c.candidate) return;
          signaling_.send(json{{"type", "candidate"},
                               {"candidate", *c.candidate},
                               {"mid", c.sdpMid ? json(*c.sdpMid) : json(nullptr)},
                               {"lineIndex", c.sdpMLineIndex ? json(*c.sdpMLineIndex) : json(nullptr)}});
        },
        [](std::shared_ptr<webrtc::MediaStream>) {},
        [this](webrtc::RTCPeerConnectionState state) { lastState = state; });
    co_await rtc_.addLocalTracks();
    co_await signaling_.join([this] { socketClosed = true; },
                             [this](json message) { return handle(std::move(message)); }, std::move(pairing));
  }

  Future<void> leave() {
    // Signalling closes before the media, so the receiver can learn of the departure from the
    // socket while the peer connection still stands.
    co_await signaling_.close();
    co_await rtc_.close();
  }

  std::optional<webrtc::RTCPeerConnectionState> lastState;
  bool socketClosed = false;

 private:
  // Handles the offer and the candidates; a message of another type, or with none, falls through
  // without effect. Candidates that arrive before the offer has been applied wait in early_, and
  // the offer branch adds them in the order they came.
  Future<void> handle(json message) {
    std::string type = message.value("type", "");
    if (type == "offer") {
      auto answer = co_await rtc_.acceptOffer(message["sdp"].get<std::string>());
      // Set only after acceptOffer has finished, since a candidate cannot be added before the
      // remote description. From here on new candidates skip the queue, even while the queued ones
      // are still being added.
      remoteSet_ = true;
      signaling_.send(json{{"type", "answer"}, {"sdp", answer.sdp}, {"quality", "720p30"}});
      // The queue moves into a local first because the loop below suspends at each step, and other
      // messages may be handled in between.
      auto queued = std::move(early_);
      early_.clear();
      for (auto& c : queued) co_await add(c);
    } else if (type == "candidate") {
      if (!remoteSet_) {
        early_.push_back(message);
        co_return;
      }
      co_await add(message);
    }
  }

  // Mirrors the object built in start(): a null or absent "mid" or "lineIndex" leaves the optional
  // empty, while "candidate" must be a string or get() throws.
  Future<void> add(json c) {
    std::optional<std::string> mid;
    if (c["mid"].is_string()) mid = c["mid"].get<std::string>();
    std::optional<int> index;
    if (c["lineIndex"].is_number_integer()) index = c["lineIndex"].get<int>();
    co_await rtc_.addCandidate(c["candidate"].get<std::string>(), index, mid);
  }

  LocalSignalingService signaling_;
  WebRtcService rtc_;
  std::shared_ptr<webrtc::MediaStream> stream_;
  // Never goes back to false, so one ScriptedCamera serves one session.
  bool remoteSet_ = false;
  std::deque<json> early_;
};

class ReceiverIntegration : public XvfbTest {};

TEST_F(ReceiverIntegration, ACameraPeerGoesLiveAndLeaving) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  // Loopback alone is neither offered as a local network nor used for ICE: a cable of our own.
  addPrivateCable("ra", "rb", "10.98.0");
  // The fake camera's mode matches the 720p30 profile that the scripted peer opens, so the size
  // checked at the end is the size sent.
  webrtc::MediaDevices::useFakeDevices(true, webrtc::FakeCameraMode{1280, 720, 30});

  ControllerHarness h;
  // The real signalling and WebRTC services; the USB and virtual camera stay fakes.
  h.useRealMedia = true;
  auto& receiver = h.readyController();
  ASSERT_TRUE(receiver.localRenderer().isInitialized());
  await(receiver.startReceiver(LinkTransport::wifi));
  ASSERT_EQ(receiver.status().message, "Scan the code with your phone") << receiver.status().errorCode.value_or("");
  ASSERT_TRUE(receiver.pairing().has_value());
  // rfind with position 0 tests for a prefix: 0 means the host lies on the cable's network, and a
  // loopback address would give npos.
  EXPECT_EQ(receiver.pairing()->host.rfind("10.98.0.", 0), 0u) << receiver.pairing()->host;

  ScriptedCamera camera;
  await(camera.start(*receiver.pairing()), std::chrono::seconds(20));
  ASSERT_TRUE(runUntil([&] { return receiver.status().message == "Camera is live"; }, std::chrono::seconds(20)))
      << receiver.status().message << " / " << receiver.status().errorCode.value_or("");
  EXPECT_EQ(receiver.status().role, LinkRole::receiver);
  EXPECT_EQ(receiver.status().phase, LinkPhase::connected);

  ASSERT_TRUE(runUntil([&] { return receiver.remoteRenderer().framesReceived() >= 10; }, std::chrono::seconds(20)));
  // The size is waited for on its own, because ten received frames do not prove that the picture
  // has reached its full 1280x720.
  ASSERT_TRUE(runUntil([&] { return receiver.videoWidth() == 1280 && receiver.videoHeight() == 720; },
                       std::chrono::seconds(10)))
      << receiver.videoWidth() << "x" << receiver.videoHeight();
  EXPECT_EQ(receiver.streamQualityId(), "720p30");

  await(camera.leave());
  ASSERT_TRUE(runUntil([&] { return receiver.status().message == "Phone disconnected. Ready to pair again."; },
                       std::chrono::seconds(10)))
      << receiver.status().message;
  // A phone that leaves is no failure: the receiver keeps its role's session open and waits for
  // the next one.
  EXPECT_EQ(receiver.status().phase, LinkPhase::waiting);
  EXPECT_EQ(receiver.remoteRenderer().srcObject(), nullptr);
}

// Returns false when 20 seconds pass without the exact text, which lets the caller assert and
// print the status it got stuck on.
bool statusIs(SessionController& c, const std::string& message) {
  return runUntil([&] { return c.status().message == message; }, std::chrono::seconds(20));
}

// Two controllers in one process: the camera joins from the receiver's pairing link.
TEST_F(ReceiverIntegration, TwoControllersStreamAndEachSideSeesTheOtherLeave) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  addPrivateCable("ra", "rb", "10.98.0");
  webrtc::MediaDevices::useFakeDevices(true, webrtc::FakeCameraMode{1280, 720, 30});

  ControllerHarness receiverSide;
  receiverSide.useRealMedia = true;
  ControllerHarness cameraSide;
  cameraSide.useRealMedia = true;
  auto& receiver = receiverSide.readyController();
  auto& camera = cameraSide.readyController();
  await(camera.setSendVideoEnabled(true));

  // The camera can deliver at most 720p30; the receiver asks for 1080p30.
  await(receiver.startReceiver(LinkTransport::wifi));
  ASSERT_TRUE(receiver.pairing().has_value());
  // The link goes through its text form and back, as it would when scanned, so a field lost in
  // uri() or parse() shows up here.
  PairingInfo link = PairingInfo::parse(receiver.pairing()->uri());
  EXPECT_EQ(link.quality, "1080p30");
  await(camera.startSender(link), std::chrono::seconds(20));
  ASSERT_TRUE(statusIs(camera, "Live to receiver"))
      << camera.status().message << " / " << camera.status().errorCode.value_or("");
  ASSERT_TRUE(statusIs(receiver, "Camera is live")) << receiver.status().message;
  // The lower of the two wins: 1080p30 was asked for, the camera has 1280x720 at 30, so the
  // session runs at 720p30. The receiver has to report the same further down, not the quality it
  // asked for.
  EXPECT_EQ(camera.qualityId(), "720p30");
  ASSERT_TRUE(runUntil([&] { return receiver.remoteRenderer().framesReceived() >= 10; }, std::chrono::seconds(20)));
  ASSERT_TRUE(runUntil([&] { return receiver.videoWidth() == 1280 && receiver.videoHeight() == 720; },
                       std::chrono::seconds(10)));
  EXPECT_EQ(receiver.streamQualityId(), "720p30");

  // Only the camera stops here, so the receiver's new status must come from noticing the
  // departure.
  await(camera.stop());
  EXPECT_TRUE(statusIs(receiver, "Phone disconnected. Ready to pair again.")) << receiver.status().message;

  // A second session; this time the receiver leaves.
  await(receiver.stop());
  await(receiver.startReceiver(LinkTransport::wifi));
  // The link is read again from the new pairing; the one parsed for the first session is not
  // reused.
  await(camera.startSender(PairingInfo::parse(receiver.pairing()->uri())), std::chrono::seconds(20));
  ASSERT_TRUE(statusIs(camera, "Live to receiver")) << camera.status().message;
  await(receiver.stop());
  ASSERT_TRUE(statusIs(camera, "Receiver disconnected.")) << camera.status().message;
  // Unlike the receiver, which goes back to waiting, the camera side keeps an error code when its
  // receiver goes away.
  EXPECT_EQ(camera.status().errorCode, "Local network connection lost");
}

}  // namespace
}  // namespace tessaron::testing
