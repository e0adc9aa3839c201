// Chromium (libwebrtc) as the phone, toward our receiver: the real session controller with its real
// signalling and WebRTC services, all inside a private network namespace. The test is the phone's
// app: it holds the signalling socket and speaks the protocol; Chromium's page holds the camera and
// the peer connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chromium.h"
#include "domain/models/camera_quality.h"
#include "fake_services.h"
#include "interop_support.h"
#include "signaling_socket.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// The phone's app: joins with the pairing's token, answers the receiver, follows its quality
// requests by opening the camera again and offering anew, as the program's own camera does.
class ChromiumPhone {
 public:
  // codec: the one video codec the phone's codec preferences accept; sendsOnlyThatCodec: it has no
  // encoder for the others either.
  ChromiumPhone(Chromium& browser, std::string codec, bool sendsOnlyThatCodec)
      : browser_(browser), codec_(std::move(codec)), sendsOnlyThatCodec_(sendsOnlyThatCodec) {
    browser_.onPageEvent = [this](const json& event) {
      if (event.value("type", "") != "candidate" || !socket_) return;
      socket_->send(json{{"type", "candidate"},
                         {"candidate", event["candidate"]},
                         {"mid", event["mid"]},
                         {"lineIndex", event["lineIndex"]}});
    };
  }

  ~ChromiumPhone() { browser_.onPageEvent = nullptr; }
  ChromiumPhone(const ChromiumPhone&) = delete;
  ChromiumPhone& operator=(const ChromiumPhone&) = delete;

  // Opens the camera at the pairing's quality, then joins the receiver.
  Future<void> join(PairingInfo pairing) {
    const auto& profile = CameraQualityProfile::fromId(pairing.quality);
    quality_ = profile.id;
    json codec = codec_.empty() ? json(nullptr) : json("video/" + codec_);
    // Operands of co_await are named: GCC 12 may destroy temporaries inside them twice.
    auto opening = browser_.call("startPhone",
                                 json::array({codec, sendsOnlyThatCodec_, profile.width, profile.height, profile.fps}));
    co_await opening;
    auto joining = joinReceiver(pairing);
    socket_ = co_await joining;
    socket_->listen([this](json message) { errors.watch(handle(std::move(message))); });
    socket_->onClosed = [this] { closed = true; };
  }

  void leave() { socket_->close(); }
  SignalingSocket& socket() { return *socket_; }

  HandlerErrors errors;
  bool closed = false;

 private:
  Future<void> handle(json message) {
    const std::string type = message.value("type", "");
    if (type == "offer") {
      auto answering = browser_.call("answer", json::array({message["sdp"]}));
      json answer = co_await answering;
      socket_->send(json{{"type", "answer"}, {"sdp", answer}, {"quality", quality_}});
      auto flushing = candidates_.remoteDescriptionSet();
      co_await flushing;
    } else if (type == "answer") {
      auto accepting = browser_.call("acceptAnswer", json::array({message["sdp"]}));
      co_await accepting;
    } else if (type == "candidate") {
      auto adding = candidates_.add(std::move(message));
      co_await adding;
    } else if (type == "request_quality") {
      const auto& profile = CameraQualityProfile::fromId(message["quality"].get<std::string>());
      auto reopening = browser_.call("reopenCameraAndOffer", json::array({profile.width, profile.height, profile.fps}));
      json reopened = co_await reopening;
      quality_ = profile.id;
      socket_->send(json{{"type", "quality"}, {"quality", quality_}});
      socket_->send(json{{"type", "offer"}, {"sdp", reopened["sdp"]}});
    }
  }

  Chromium& browser_;
  std::string codec_;
  bool sendsOnlyThatCodec_;
  std::string quality_;
  std::shared_ptr<SignalingSocket> socket_;
  PageCandidates candidates_{browser_};
};

std::string describe(const SessionController& c) {
  return c.status().message + " / " + c.status().errorCode.value_or("");
}

std::size_t count(const std::vector<std::string>& types, const std::string& type) {
  return static_cast<std::size_t>(std::count(types.begin(), types.end(), type));
}

// Our receiver with its real services, and Chromium as the phone that pairs with it.
class ChromiumPhoneTest : public XvfbTest {
 protected:
  // Call first thing inside the private network: starts the receiver and lets the phone join.
  void pairPhone(const std::string& codec, bool sendsOnlyThatCodec) {
    // The receiver's endpoint never binds loopback: a cable of our own, inside this namespace.
    addPrivateCable("pa", "pb", "10.97.0");
    receiverSide.useRealMedia = true;
    receiver = &receiverSide.readyController();
    await(receiver->startReceiver(LinkTransport::wifi));
    ASSERT_EQ(receiver->status().message, "Scan the code with your phone") << describe(*receiver);
    const PairingInfo link = PairingInfo::parse(receiver->pairing()->uri());
    ASSERT_EQ(link.quality, "1080p30");

    browser = std::make_unique<Chromium>();
    await(browser->openPage(interopPageUrl()), seconds(60));
    phone = std::make_unique<ChromiumPhone>(*browser, codec, sendsOnlyThatCodec);
    await(phone->join(link), seconds(30));
    ASSERT_TRUE(runUntil([&] { return receiver->status().message == "Camera is live"; }, seconds(40)))
        << describe(*receiver) << "; phone errors: " << ::testing::PrintToString(phone->errors.all());
    EXPECT_EQ(receiver->status().phase, LinkPhase::connected);
  }

  // Waits until the receiver shows the size, with at least 30 more frames decoded at it.
  ::testing::AssertionResult showsVideoAt(int width, int height) {
    const auto before = receiver->remoteRenderer().framesReceived();
    const bool shown = runUntil(
        [&] {
          const auto frame = receiver->remoteRenderer().currentFrame();
          return receiver->videoWidth() == width && receiver->videoHeight() == height && frame.width == width &&
                 frame.height == height && receiver->remoteRenderer().framesReceived() >= before + 30;
        },
        seconds(40));
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the receiver shows " << receiver->videoWidth() << "x"
                                         << receiver->videoHeight() << " after "
                                         << receiver->remoteRenderer().framesReceived() << " frames of stream "
                                         << shownStream() << "; the phone sends stream "
                                         << await(browser->call("cameraStreamId")).dump() << ": "
                                         << await(browser->call("sentVideo")).dump();
  }

  std::string shownStream() const {
    auto stream = receiver->remoteRenderer().srcObject();
    if (!stream) return "none";
    return stream->id() + " (" + std::to_string(stream->getVideoTracks().size()) + " video tracks)";
  }

  ControllerHarness receiverSide;
  SessionController* receiver = nullptr;
  std::unique_ptr<Chromium> browser;
  std::unique_ptr<ChromiumPhone> phone;
};

class ChromiumAsPhone : public ChromiumPhoneTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ChromiumAsPhone, GoesLiveFollowsAQualityRequestAndLeaves) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  const std::string codec = GetParam();
  ReceivedAudio audio;
  ASSERT_NO_FATAL_FAILURE(pairPhone(codec, true));
  ASSERT_TRUE(showsVideoAt(1920, 1080));
  EXPECT_EQ(receiver->streamQualityId(), "1080p30");
  ASSERT_NE(receiver->webRtc().peer(), nullptr);
  EXPECT_EQ(firstVideoCodec(receiver->webRtc().peer()->remoteDescription().value().sdp, "sendonly"), codec);

  // The fake microphone beeps: real sound arrives, not only silence.
  EXPECT_TRUE(runUntil([&] { return audio.samples() >= 48000 && audio.peak() > 3000; }, seconds(20)))
      << audio.samples() << " samples, peak " << audio.peak();

  // The receiver's user picks 720p: the phone opens its camera again and renegotiates.
  await(receiver->requestQuality("720p30"));
  ASSERT_TRUE(runUntil([&] { return count(phone->socket().receivedTypes, "answer") == 1; }, seconds(30)))
      << "phone errors: " << ::testing::PrintToString(phone->errors.all());
  EXPECT_TRUE(showsVideoAt(1280, 720));
  EXPECT_EQ(receiver->streamQualityId(), "720p30");
  EXPECT_EQ(receiver->status().message, "Camera is live");
  EXPECT_EQ(firstVideoCodec(receiver->webRtc().peer()->localDescription().value().sdp, "recvonly"), codec);

  phone->leave();
  EXPECT_TRUE(
      runUntil([&] { return receiver->status().message == "Phone disconnected. Ready to pair again."; }, seconds(20)))
      << describe(*receiver);
  EXPECT_EQ(receiver->status().phase, LinkPhase::waiting);
  EXPECT_TRUE(phone->errors.all().empty()) << ::testing::PrintToString(phone->errors.all());
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChromiumAsPhone, ::testing::Values("H264", "VP8"),
                         [](const auto& info) { return info.param; });

// A phone app that prefers VP8 only through its codec preferences answers with VP8 alone, but
// libwebrtc sends with the first codec of our offer it can encode. The picture must show anyway.
TEST_F(ChromiumPhoneTest, APhonePreferringVp8OnlyInItsAnswerIsShown) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  ASSERT_NO_FATAL_FAILURE(pairPhone("VP8", false));
  EXPECT_EQ(firstVideoCodec(receiver->webRtc().peer()->remoteDescription().value().sdp, "sendonly"), "VP8");
  EXPECT_TRUE(showsVideoAt(1920, 1080));
  EXPECT_TRUE(phone->errors.all().empty()) << ::testing::PrintToString(phone->errors.all());
}

}  // namespace
}  // namespace tessaron::testing
