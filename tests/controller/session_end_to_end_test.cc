// Wi-Fi sessions end to end between real controllers (real signalling and WebRTC services, the
// engine's test-pattern camera) in a private network: a quality change asked for by the receiver,
// and a camera that dies without saying goodbye.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "fake_services.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/scratch_directory.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/media_devices.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// The real signalling service, keeping the types of the messages it sends and receives.
class RecordingSignaling : public LocalSignalingService {
 public:
  // Only the message handler is wrapped; the other arguments pass through unchanged. The receiver
  // uses host() and the camera join(), so overriding both lets one class record either side.
  Future<PairingInfo> host(Callback onDisconnected, Callback onPeerConnected, MessageHandler onMessage,
                           std::optional<std::string> quality, std::string token, LinkTransport transport) override {
    return LocalSignalingService::host(std::move(onDisconnected), std::move(onPeerConnected),
                                       recordInto(std::move(onMessage)), std::move(quality), std::move(token),
                                       transport);
  }
  Future<void> join(Callback onDisconnected, MessageHandler onMessage, PairingInfo pairing) override {
    return LocalSignalingService::join(std::move(onDisconnected), recordInto(std::move(onMessage)), std::move(pairing));
  }
  void send(const nlohmann::ordered_json& message) override {
    // Noted before the real send, so the count says what the controller asked to send, not what
    // reached the other side. A message without a type is kept as an empty string.
    sent.push_back(message.value("type", ""));
    LocalSignalingService::send(message);
  }

  std::size_t countSent(const std::string& type) const { return std::count(sent.begin(), sent.end(), type); }
  std::size_t countReceived(const std::string& type) const {
    return std::count(received.begin(), received.end(), type);
  }

  // Both lists only grow, so every count covers the whole life of the service, first negotiation
  // included.
  std::vector<std::string> sent;
  std::vector<std::string> received;

 private:
  // The type is recorded before the handler runs, so a count of 1 means that the message has
  // arrived, not that it has been acted on. Tests that need its effect must wait for that
  // separately. The wrapper holds this, so the service has to outlive it.
  MessageHandler recordInto(MessageHandler handler) {
    return [this, handler = std::move(handler)](json message) {
      received.push_back(message.value("type", ""));
      return handler(std::move(message));
    };
  }
};

bool statusIs(SessionController& c, const std::string& message, seconds reaper = seconds(20)) {
  return runUntil([&] { return c.status().message == message; }, reaper);
}

std::string describe(const SessionController& c) {
  return c.status().message + " / " + c.status().errorCode.value_or("");
}

// The encoding name of the first payload type of the first video section.
std::string firstVideoCodec(const std::string& sdp) {
  // Reads the first payload type from the media line, then looks up its name. With "m=video 9
  // UDP/TLS/RTP/SAVPF 96 97" and "a=rtpmap:96 H264/90000" the result is "H264". Without a video
  // section or a matching rtpmap line the result is empty.
  std::smatch m;
  static const std::regex video(R"(m=video \d+ \S+ (\d+))");
  if (!std::regex_search(sdp, m, video)) return {};
  // Built on each call because the payload type varies. The space after the number keeps 10 from
  // matching the line of 102.
  const std::regex rtpmap("a=rtpmap:" + m[1].str() + R"( ([^/]+)/)");
  std::smatch codec;
  if (!std::regex_search(sdp, codec, rtpmap)) return {};
  return codec[1].str();
}

class SessionEndToEnd : public XvfbTest {};

TEST_F(SessionEndToEnd, ReceiverAsksForLowerQualityAndTheCameraReopensAndRenegotiates) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  addPrivateCable("ra", "rb", "10.98.0");
  // A full 1080p camera, so that the session really starts at 1080p30 and the later request has
  // something to lower.
  webrtc::MediaDevices::useFakeDevices(true, webrtc::FakeCameraMode{1920, 1080, 30});

  // Plain observers: each factory below hands the service over to its harness and keeps only the
  // address, so these are good as long as the harness holds the service.
  RecordingSignaling* receiverSignals = nullptr;
  RecordingSignaling* cameraSignals = nullptr;
  ControllerHarness receiverSide;
  receiverSide.useRealMedia = true;
  receiverSide.realSignaling = [&] {
    auto s = std::make_unique<RecordingSignaling>();
    receiverSignals = s.get();
    return s;
  };
  ControllerHarness cameraSide;
  cameraSide.useRealMedia = true;
  cameraSide.realSignaling = [&] {
    auto s = std::make_unique<RecordingSignaling>();
    cameraSignals = s.get();
    return s;
  };
  // The factories and useRealMedia have to be set before this call, which is where the services
  // get made; the null checks below confirm that both factories ran.
  auto& receiver = receiverSide.readyController();
  auto& camera = cameraSide.readyController();
  ASSERT_NE(receiverSignals, nullptr);
  ASSERT_NE(cameraSignals, nullptr);
  await(camera.setSendVideoEnabled(true));

  await(receiver.startReceiver(LinkTransport::wifi));
  ASSERT_TRUE(receiver.pairing().has_value()) << describe(receiver);
  PairingInfo link = PairingInfo::parse(receiver.pairing()->uri());
  ASSERT_EQ(link.quality, "1080p30");
  await(camera.startSender(link), seconds(20));
  ASSERT_TRUE(statusIs(camera, "Live to receiver")) << describe(camera);
  ASSERT_TRUE(statusIs(receiver, "Camera is live")) << describe(receiver);
  ASSERT_EQ(camera.qualityId(), "1080p30");
  ASSERT_TRUE(runUntil([&] { return receiver.remoteRenderer().framesReceived() >= 10; }, seconds(20)));
  ASSERT_TRUE(runUntil([&] { return receiver.videoWidth() == 1920 && receiver.videoHeight() == 1080; }, seconds(10)))
      << receiver.videoWidth() << "x" << receiver.videoHeight();
  EXPECT_EQ(receiver.streamQualityId(), "1080p30");

  // Holding the first stream keeps it alive, so the later comparison cannot be fooled by a new
  // stream placed at the same address.
  const auto firstStream = camera.localRenderer().srcObject();
  ASSERT_NE(receiver.webRtc().peer(), nullptr);
  ASSERT_NE(camera.webRtc().peer(), nullptr);
  // Copied now, because the renegotiation replaces the remote description.
  const std::string firstAnswer = receiver.webRtc().peer()->remoteDescription().value().sdp;
  // 1080p goes out as H.264, the first choice, not the VP8 fallback.
  EXPECT_EQ(firstVideoCodec(firstAnswer), "H264") << firstAnswer;
  ASSERT_NE(firstStream, nullptr);
  // In the first negotiation the receiver offers and the camera answers. After the quality change
  // the roles swap, and these two counts are the baseline for telling the new offer from the
  // first.
  ASSERT_EQ(cameraSignals->countSent("offer"), 0u);
  ASSERT_EQ(receiverSignals->countSent("offer"), 1u);

  await(receiver.requestQuality("720p30"));
  // The receiver's chosen quality changes at once; the quality and size of the stream itself
  // follow only when the camera has switched.
  EXPECT_EQ(receiver.qualityId(), "720p30");

  // The camera hears the request, opens the camera again at 720p30 and offers anew.
  ASSERT_TRUE(runUntil([&] { return cameraSignals->countReceived("request_quality") == 1; }, seconds(10)));
  // The camera answered the first time, so the first "answer" it ever receives belongs to its own
  // new offer.
  ASSERT_TRUE(runUntil([&] { return cameraSignals->countReceived("answer") == 1; }, seconds(20)))
      << "camera sent offers: " << cameraSignals->countSent("offer")
      << ", receiver answers: " << receiverSignals->countSent("answer");
  // Both sides applied the new offer and answer: each holds the other's latest description.
  auto sdpOf = [](const std::optional<webrtc::RTCSessionDescription>& d) { return d ? d->sdp : std::string(); };
  auto& cameraPeer = *camera.webRtc().peer();
  auto& receiverPeer = *receiver.webRtc().peer();
  // Arrival is not yet application, so this waits for the result. A stable state alone would prove
  // little, since both peers were stable before the change as well; the descriptions must also
  // match crosswise, each side's remote being the other's local.
  EXPECT_TRUE(runUntil(
      [&] {
        return cameraPeer.signalingState() == webrtc::RTCSignalingState::kStable &&
               receiverPeer.signalingState() == webrtc::RTCSignalingState::kStable &&
               sdpOf(receiverPeer.remoteDescription()) == sdpOf(cameraPeer.localDescription()) &&
               sdpOf(cameraPeer.remoteDescription()) == sdpOf(receiverPeer.localDescription());
      },
      seconds(10)));
  const auto cameraOffer = cameraPeer.localDescription();
  const auto receiverAnswer = receiverPeer.localDescription();
  ASSERT_TRUE(cameraOffer && receiverAnswer);
  EXPECT_EQ(cameraOffer->type, "offer");
  EXPECT_EQ(receiverAnswer->type, "answer");
  EXPECT_EQ(sdpOf(receiverPeer.remoteDescription()), cameraOffer->sdp);
  EXPECT_EQ(sdpOf(cameraPeer.remoteDescription()), receiverAnswer->sdp);
  // One request leads to exactly one notice, one offer and one answer. A higher count would mean
  // that the change was negotiated twice.
  EXPECT_EQ(cameraSignals->countSent("quality"), 1u);
  EXPECT_EQ(cameraSignals->countSent("offer"), 1u);
  EXPECT_EQ(receiverSignals->countReceived("offer"), 1u);
  EXPECT_EQ(receiverSignals->countSent("answer"), 1u);
  EXPECT_EQ(camera.qualityId(), "720p30");
  // A different stream object shows that the camera was opened again, not just scaled down by the
  // sender.
  EXPECT_NE(camera.localRenderer().srcObject(), firstStream);
  EXPECT_TRUE(runUntil([&] { return camera.localRenderer().videoWidth() == 1280; }, seconds(10)))
      << camera.localRenderer().videoWidth() << "x" << camera.localRenderer().videoHeight();

  // The receiver's picture follows, and keeps coming.
  ASSERT_TRUE(runUntil([&] { return receiver.videoWidth() == 1280 && receiver.videoHeight() == 720; }, seconds(20)))
      << receiver.videoWidth() << "x" << receiver.videoHeight() << " after "
      << receiver.remoteRenderer().framesReceived() << " frames; " << describe(receiver);
  EXPECT_EQ(receiver.streamQualityId(), "720p30");
  // The frame count runs on across the switch, so progress is measured from here: if it stands at
  // 200, the wait ends at 230, about one second of video at 30 frames per second.
  const auto framesAt720 = receiver.remoteRenderer().framesReceived();
  ASSERT_TRUE(runUntil([&] { return receiver.remoteRenderer().framesReceived() >= framesAt720 + 30; }, seconds(20)))
      << receiver.remoteRenderer().framesReceived() - framesAt720 << " frames after the switch";
  EXPECT_EQ(receiver.remoteRenderer().currentFrame().width, 1280);
  EXPECT_EQ(receiver.remoteRenderer().currentFrame().height, 720);
  EXPECT_EQ(receiver.status().message, "Camera is live");
  EXPECT_EQ(camera.status().message, "Live to receiver");
  EXPECT_EQ(receiver.streamQualityId(), "720p30");

  await(camera.stop());
  await(receiver.stop());
}

// The killed process cannot remove its preference store: the test does.
struct TemporaryDirectory {
  TemporaryDirectory() {
    // GLib replaces the X's with a unique suffix and returns a string that the caller must free,
    // so it is copied into path first.
    gchar* dir = g_dir_make_tmp("camera-peer-XXXXXX", nullptr);
    path = dir;
    g_free(dir);
  }
  ~TemporaryDirectory() { tessaron::testing::removeTree(path); }
  std::string path;
};

// The camera side in a process of its own, so that it can die at once.
class CameraProcess {
 public:
  CameraProcess(const std::string& link, const std::string& storeDirectory) {
    // The list must end in a null pointer. Its entries point into the two argument strings, which
    // outlive the spawn call.
    std::vector<const char*> argv{TESSARON_CAMERA_PEER, link.c_str(), storeDirectory.c_str(), nullptr};
    GError* error = nullptr;
    // The flag leaves the child for this class to wait on; without it waitpid in kill() could not
    // tell whether the process was still running. The child inherits the test's network namespace,
    // which is how it can reach the receiver.
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                       &pid_, &error)) {
      // The text is copied out before the error that owns it is freed.
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("The camera peer did not start: " + message);
    }
  }
  // Harmless after an explicit kill(), which has cleared pid_ by then; it matters when a failed
  // assertion leaves the block early.
  ~CameraProcess() { kill(); }
  // SIGKILL and reap; true when it was still running.
  bool kill() {
    if (pid_ <= 0) return false;
    int status = 0;
    // With WNOHANG, 0 means that the child exists and has not ended. If it has ended, this call
    // already reaps it and nothing is left to signal.
    bool wasRunning = waitpid(pid_, &status, WNOHANG) == 0;
    if (wasRunning) {
      ::kill(pid_, SIGKILL);
      // Blocks until the killed process is really gone, so that no zombie stays behind and its
      // sockets are closed on return.
      waitpid(pid_, &status, 0);
    }
    // A reaped process id may be given to another process, so it must not be signalled again.
    pid_ = 0;
    return wasRunning;
  }
  bool running() const {
    if (pid_ <= 0) return false;
    return ::kill(pid_, 0) == 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
  }

 private:
  GPid pid_ = 0;
};

TEST_F(SessionEndToEnd, ACameraKilledWithoutGoodbyeLeavesTheReceiverReadyToPairAgain) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  addPrivateCable("ra", "rb", "10.98.0");
  webrtc::MediaDevices::useFakeDevices(true, webrtc::FakeCameraMode{1280, 720, 30});

  ControllerHarness receiverSide;
  receiverSide.useRealMedia = true;
  auto& receiver = receiverSide.readyController();
  await(receiver.startReceiver(LinkTransport::wifi));
  ASSERT_TRUE(receiver.pairing().has_value()) << describe(receiver);

  std::vector<std::pair<std::string, gint64>> seen;
  // Keeps each change of text with its time, skipping notifications that leave the text as it was.
  // The polling checks could miss a status that shows only briefly; this history does not depend
  // on when they look.
  ListenerSubscription statuses(receiver, [&] {
    if (seen.empty() || seen.back().first != receiver.status().message) {
      seen.emplace_back(receiver.status().message, g_get_monotonic_time());
    }
  });

  // Declared outside the block below, so the camera process has ended before its directory is
  // removed.
  TemporaryDirectory store;
  {
    CameraProcess camera(receiver.pairing()->uri(), store.path);
    ASSERT_TRUE(statusIs(receiver, "Camera is live", seconds(30))) << describe(receiver);
    ASSERT_TRUE(runUntil([&] { return receiver.remoteRenderer().framesReceived() >= 10; }, seconds(20)));

    // Taken before the kill, so any status that the kill causes has a later time. The clock counts
    // microseconds: a difference of 1,500,000 divided by 1000 prints as 1500 ms.
    const gint64 killedAt = g_get_monotonic_time();
    ASSERT_TRUE(camera.kill()) << "the camera peer had already ended";
    ASSERT_TRUE(runUntil([&] { return receiver.status().message != "Camera is live"; }, seconds(30)))
        << "still live 30 s after the camera was killed";
    const double leftAfterMs = (g_get_monotonic_time() - killedAt) / 1000.0;
    std::printf("receiver left \"Camera is live\" %.0f ms after the camera was killed, for \"%s\"\n", leftAfterMs,
                receiver.status().message.c_str());

    // The socket closes with the process, without a goodbye: as after a lost network, the receiver
    // waits for the camera to join again with its resume token, then gives up on it. The peer
    // connection notices the silence on its own a few seconds later; that must not turn the
    // phone's departure into a failure.
    ASSERT_TRUE(statusIs(receiver, "Reconnecting\u2026", seconds(30))) << describe(receiver);
    runFor(seconds(6));
    EXPECT_EQ(receiver.status().message, "Reconnecting\u2026");
    // The reconnect limit runs on the harness's timers, so the test moves them forward by the
    // whole limit instead of sitting it out.
    receiverSide.timers.advance(SessionController::kReconnectLimit);
    ASSERT_TRUE(statusIs(receiver, "Phone disconnected. Ready to pair again.", seconds(5))) << describe(receiver);
    for (const auto& [message, at] : seen) {
      std::printf("  %+6.0f ms: %s\n", (at - killedAt) / 1000.0, message.c_str());
      // Entries from before the kill are printed with a negative time but not checked, since
      // "Camera is live" belongs there.
      if (at > killedAt) {
        EXPECT_NE(message, "Camera is live");
        EXPECT_NE(message, "The video link was interrupted.");
      }
    }
  }
  EXPECT_EQ(receiver.status().role, LinkRole::receiver);
  EXPECT_EQ(receiver.status().phase, LinkPhase::waiting);
  EXPECT_EQ(receiver.status().message, "Phone disconnected. Ready to pair again.");
  // An ordinary departure must leave no error code behind, even though the camera never said
  // goodbye.
  EXPECT_FALSE(receiver.status().errorCode.has_value());
  EXPECT_EQ(receiver.remoteRenderer().srcObject(), nullptr);
}

}  // namespace
}  // namespace tessaron::testing
