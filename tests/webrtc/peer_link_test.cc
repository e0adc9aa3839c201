// Two WebRtcServices, receiver and camera, linked in a private network.
#include <gmock/gmock.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <sstream>

#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/webrtc/capture_stamp.h"
#include "track_source.h"
#include "webrtc_test_support.h"

namespace tessaron::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using webrtc::MediaDevices;
using webrtc::RTCPeerConnectionState;

class PeerLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { MediaDevices::useFakeDevices(true, {1920, 1080, 30}); }
  void TearDown() override {
    await(receiver.service.close());
    await(camera.service.close());
  }

  void openCameraSide(const CameraQualityProfile& profile = CameraQualityProfile::p720p30, bool audio = true) {
    await(camera.service.openCamera(audio, profile, false));
    await(camera.createPeer());
    await(camera.service.addLocalTracks());
  }

  // The remote video track's source, once the stream has arrived with a video track.
  std::shared_ptr<webrtc::TrackSource> remoteVideo() {
    for (auto& stream : receiver.remoteStreams) {
      for (auto& track : stream->getVideoTracks()) return track->source();
    }
    return nullptr;
  }

  // Counts the remote frames captured after `since` (and of `width` when given) while it lives.
  struct FreshFrameCounter {
    std::shared_ptr<webrtc::TrackSource> source;
    int sink = 0;
    std::atomic<int> count{0};
    ~FreshFrameCounter() {
      if (source) source->removeSink(sink);
    }
  };
  std::unique_ptr<FreshFrameCounter> countFreshFrames(std::int64_t since, int width = 0) {
    auto counter = std::make_unique<FreshFrameCounter>();
    counter->source = remoteVideo();
    if (!counter->source) return counter;
    auto* raw = counter.get();
    counter->sink = counter->source->addSink([raw, since, width](GstSample* sample) {
      GstVideoInfo info;
      if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return;
      if (width && GST_VIDEO_INFO_WIDTH(&info) != width) return;
      GstMapInfo map;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
      engine::VideoFrame frame;
      frame.width = GST_VIDEO_INFO_WIDTH(&info);
      frame.height = GST_VIDEO_INFO_HEIGHT(&info);
      frame.stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
      frame.pixels = std::make_shared<std::vector<std::uint8_t>>(map.data, map.data + frame.stride * frame.height);
      gst_buffer_unmap(buffer, &map);
      auto stamp = webrtc::readCaptureStamp(frame);
      if (stamp && *stamp > since) raw->count++;
    });
    return counter;
  }

  ServiceProbe receiver;
  ServiceProbe camera;
};

TEST_F(PeerLinkTest, ReceiverOffersReceiveOnlyAndTheFakeCameraAnswers) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  addPrivateHostAddresses();
  await(receiver.createPeer());
  openCameraSide();
  receiver.forwardTo = &camera;
  camera.forwardTo = &receiver;

  auto offer = await(receiver.service.makeOffer());
  EXPECT_EQ(offer.type, "offer");
  EXPECT_THAT(offer.sdp, HasSubstr("m=audio"));
  EXPECT_THAT(offer.sdp, HasSubstr("m=video"));
  EXPECT_THAT(offer.sdp, Not(HasSubstr("a=sendrecv")));
  EXPECT_THAT(offer.sdp, HasSubstr("a=recvonly"));
  EXPECT_THAT(offer.sdp, HasSubstr("H264/90000"));
  EXPECT_THAT(offer.sdp, HasSubstr("VP8/90000"));
  EXPECT_THAT(offer.sdp, HasSubstr("packetization-mode=1"));
  EXPECT_THAT(offer.sdp, HasSubstr("profile-level-id=42e01f"));
  EXPECT_THAT(offer.sdp, HasSubstr("a=group:BUNDLE"));
  // Written as browsers write it: libwebrtc compares encoding names case-sensitively.
  EXPECT_THAT(offer.sdp, HasSubstr(" opus/48000/2"));
  EXPECT_THAT(offer.sdp, Not(HasSubstr("OPUS")));
  // A libwebrtc phone starts its sender there instead of pacing its first key frame out.
  EXPECT_THAT(offer.sdp, HasSubstr("level-asymmetry-allowed=1;x-google-start-bitrate=2500\r\n"));
  EXPECT_THAT(offer.sdp, HasSubstr("a=fmtp:96 x-google-start-bitrate=2500\r\n"));

  auto answer = await(camera.service.acceptOffer(offer.sdp));
  EXPECT_EQ(answer.type, "answer");
  EXPECT_THAT(answer.sdp, HasSubstr("a=sendonly"));
  EXPECT_THAT(answer.sdp, Not(HasSubstr("a=inactive")));
  await(receiver.service.acceptAnswer(answer.sdp));

  ASSERT_TRUE(runUntil(
      [&] {
        return receiver.reached(RTCPeerConnectionState::kConnected) &&
               camera.reached(RTCPeerConnectionState::kConnected);
      },
      std::chrono::seconds(20)));
  ASSERT_TRUE(runUntil([&] { return remoteVideo() && remoteVideo()->samplesDelivered() > 10; }));
  ASSERT_FALSE(receiver.remoteStreams.empty());
  auto stream = receiver.remoteStreams.front();
  EXPECT_FALSE(stream->isLocal());
  EXPECT_EQ(stream->getAudioTracks().size(), 1u);
  EXPECT_EQ(stream->getVideoTracks().size(), 1u);
  // Every remote stream reported is the one the camera sent.
  for (auto& s : receiver.remoteStreams) EXPECT_EQ(s, stream);
  EXPECT_TRUE(camera.remoteStreams.empty());
}

TEST_F(PeerLinkTest, EarlyCandidatesWaitForTheRemoteDescription) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  addPrivateHostAddresses();
  await(receiver.createPeer());
  openCameraSide();
  receiver.forwardTo = &camera;
  camera.forwardTo = &receiver;
  receiver.holdCandidates = true;
  auto offer = await(receiver.service.makeOffer());
  // Every receiver candidate reaches the camera before the offer does.
  ASSERT_TRUE(runUntil([&] { return receiver.candidates.size() >= 2; }, std::chrono::seconds(10)));
  receiver.forwardHeldCandidates();
  runFor(std::chrono::milliseconds(100));
  auto answer = await(camera.service.acceptOffer(offer.sdp));
  await(receiver.service.acceptAnswer(answer.sdp));
  ASSERT_TRUE(runUntil(
      [&] {
        return receiver.reached(RTCPeerConnectionState::kConnected) &&
               camera.reached(RTCPeerConnectionState::kConnected);
      },
      std::chrono::seconds(20)));
  // Candidates went both ways, each with its line, media index and mid.
  for (auto* side : {&receiver, &camera}) {
    ASSERT_FALSE(side->candidates.empty());
    for (auto& candidate : side->candidates) {
      EXPECT_THAT(*candidate.candidate, ::testing::StartsWith("candidate:"));
      EXPECT_TRUE(candidate.sdpMLineIndex.has_value());
      EXPECT_TRUE(candidate.sdpMid.has_value());
    }
  }
}

TEST_F(PeerLinkTest, InvalidCandidatesAndDescriptionsAreRefused) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  addPrivateHostAddresses();
  await(receiver.createPeer());
  EXPECT_THROW(await(receiver.service.addCandidate("not a candidate", 0, "0")), webrtc::MediaException);
  EXPECT_THROW(await(receiver.service.acceptAnswer("this is not sdp")), webrtc::MediaException);
}

TEST_F(PeerLinkTest, RemovingAndAddingTracksWithANewOfferKeepsThePictureFlowing) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  addPrivateHostAddresses();
  await(receiver.createPeer());
  openCameraSide();
  negotiate(receiver, camera);
  ASSERT_TRUE(runUntil([&] { return remoteVideo() && remoteVideo()->samplesDelivered() > 10; }));

  // What the camera does when its quality changes: a new stream, tracks swapped, a new offer.
  await(camera.service.openCamera(true, CameraQualityProfile::p720p30, true));
  await(camera.service.removeLocalTracks());
  await(camera.service.addLocalTracks());
  auto offer = await(camera.service.makeOffer());
  EXPECT_THAT(offer.sdp, Not(HasSubstr("a=sendrecv")));
  // A libwebrtc phone offers "actpass" every time, as JSEP asks.
  const std::string actpass = std::regex_replace(offer.sdp, std::regex("a=setup:[a-z]+"), "a=setup:actpass");
  auto answer = await(receiver.service.acceptOffer(actpass));
  // The receiver has been the DTLS server since the camera's first answer, and stays one: a
  // libwebrtc peer refuses an answer that would turn the roles round.
  EXPECT_THAT(answer.sdp, HasSubstr("a=setup:passive"));
  EXPECT_THAT(answer.sdp, Not(HasSubstr("a=setup:active")));
  await(camera.service.acceptAnswer(answer.sdp));

  ASSERT_TRUE(remoteVideo());
  // The picture must come from the new camera: frames captured after the switch keep arriving.
  auto fresh = countFreshFrames(nowUs());
  EXPECT_TRUE(runUntil([&] { return fresh->count.load() > 30; }, std::chrono::seconds(15)));
  EXPECT_FALSE(receiver.reached(RTCPeerConnectionState::kFailed));
}

// The receiver's offer names level 3.1 with level asymmetry allowed, as libwebrtc does: a camera
// may still send 1080p, both when it answers and when it makes the next offer itself.
TEST_F(PeerLinkTest, AFullHdCameraSendsH264AtItsFullSizeWhenTheOfferAllowsLevelAsymmetry) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  addPrivateHostAddresses();
  await(receiver.createPeer());
  openCameraSide(CameraQualityProfile::p1080p30, false);
  receiver.forwardTo = &camera;
  camera.forwardTo = &receiver;
  auto offer = await(receiver.service.makeOffer());
  ASSERT_THAT(offer.sdp, HasSubstr("level-asymmetry-allowed=1"));
  auto answer = await(camera.service.acceptOffer(offer.sdp));
  EXPECT_THAT(answer.sdp, HasSubstr("H264/90000"));
  EXPECT_THAT(answer.sdp, Not(HasSubstr("VP8/90000")));
  await(receiver.service.acceptAnswer(answer.sdp));
  ASSERT_TRUE(runUntil([&] { return remoteVideo() != nullptr; }, std::chrono::seconds(20)));
  auto answered = countFreshFrames(0, 1920);
  EXPECT_TRUE(runUntil([&] { return answered->count.load() > 10; }, std::chrono::seconds(15)));

  await(camera.service.openCamera(false, CameraQualityProfile::p1080p30, true));
  await(camera.service.removeLocalTracks());
  await(camera.service.addLocalTracks());
  auto reoffer = await(camera.service.makeOffer());
  EXPECT_THAT(reoffer.sdp, HasSubstr("H264/90000"));
  auto reanswer = await(receiver.service.acceptOffer(reoffer.sdp));
  await(camera.service.acceptAnswer(reanswer.sdp));
  auto offered = countFreshFrames(nowUs(), 1920);
  EXPECT_TRUE(runUntil([&] { return offered->count.load() > 10; }, std::chrono::seconds(15)));
}

// The answer as a libwebrtc phone writes it when its app prefers VP8 through codec preferences:
// the video section names VP8 alone, although the phone sends H.264, the first codec of our offer.
std::string answerNamingOnlyVp8(const std::string& answer, const std::string& offer) {
  std::smatch m;
  const std::regex vp8(R"(a=rtpmap:(\d+) VP8/90000)");
  if (!std::regex_search(offer, m, vp8)) return answer;
  const std::string vp8Type = m[1].str();
  std::istringstream lines(answer);
  std::string line;
  std::string result;
  bool inVideo = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) inVideo = line.rfind("m=video", 0) == 0;
    if (inVideo && line.rfind("m=video", 0) == 0) {
      line = std::regex_replace(line, std::regex(R"(^(m=video \d+ \S+) .*$)"), "$1 " + vp8Type);
      result += line + "\r\na=rtpmap:" + vp8Type + " VP8/90000\r\n";
      continue;
    }
    if (inVideo && std::regex_search(line, std::regex(R"(^a=(rtpmap|fmtp|rtcp-fb):)"))) continue;
    result += line + "\r\n";
  }
  return result;
}

TEST_F(PeerLinkTest, MediaInACodecOfOurOfferIsReceivedWhenTheAnswerNamedAnotherOne) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  addPrivateHostAddresses();
  await(receiver.createPeer());
  openCameraSide();
  receiver.forwardTo = &camera;
  camera.forwardTo = &receiver;
  auto offer = await(receiver.service.makeOffer());
  auto answer = await(camera.service.acceptOffer(offer.sdp));
  ASSERT_THAT(answer.sdp, HasSubstr("H264/90000"));
  const std::string named = answerNamingOnlyVp8(answer.sdp, offer.sdp);
  ASSERT_THAT(named, Not(HasSubstr("H264")));
  await(receiver.service.acceptAnswer(named));
  ASSERT_TRUE(runUntil([&] { return remoteVideo() != nullptr; }, std::chrono::seconds(20)));
  EXPECT_TRUE(runUntil([&] { return remoteVideo()->samplesDelivered() > 10; }, std::chrono::seconds(15)));
}

// The camera's encoders start with the default codecs before any offer. An offer that leaves a
// kind out, or whose chosen codec is another, must still be answered with what it asks for.
struct OfferCase {
  const char* name;
  bool offerAudio;
  std::vector<std::string> videoPreference;  // the camera's
  const char* answeredVideo;
};

class EncodersStartedAheadTest : public PeerLinkTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(EncodersStartedAheadTest, GiveWayToWhatTheOfferAsksFor) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  addPrivateHostAddresses();
  const OfferCase& c = GetParam();
  webrtc::PeerConnectionTuning::shared().videoCodecPreference = c.videoPreference;
  await(receiver.createPeer());
  openCameraSide();
  receiver.forwardTo = &camera;
  camera.forwardTo = &receiver;
  engine::ValueMap options{{"offerToReceiveVideo", true}};
  if (c.offerAudio) options.emplace("offerToReceiveAudio", true);
  auto offer = await(receiver.service.peer()->createOffer(options));
  await(receiver.service.peer()->setLocalDescription(offer));
  ASSERT_EQ(offer.sdp.find("m=audio") != std::string::npos, c.offerAudio);
  auto answer = await(camera.service.acceptOffer(offer.sdp));
  EXPECT_THAT(answer.sdp, HasSubstr(c.answeredVideo));
  EXPECT_EQ(answer.sdp.find("m=audio") != std::string::npos, c.offerAudio);
  await(receiver.service.acceptAnswer(answer.sdp));
  ASSERT_TRUE(runUntil([&] { return remoteVideo() != nullptr; }, std::chrono::seconds(20)));
  EXPECT_TRUE(runUntil([&] { return remoteVideo()->samplesDelivered() > 10; }, std::chrono::seconds(15)));
}

INSTANTIATE_TEST_SUITE_P(Offers, EncodersStartedAheadTest,
                         ::testing::Values(OfferCase{"VideoOnly", false, {"H264", "VP8"}, "H264/90000"},
                                           OfferCase{"AnotherCodec", true, {"VP8"}, "VP8/90000"}),
                         [](const ::testing::TestParamInfo<OfferCase>& info) { return info.param.name; });

TEST_F(PeerLinkTest, APeerThatVanishesIsNoticedWithinSeconds) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  addPrivateHostAddresses();
  await(receiver.createPeer());
  openCameraSide();
  negotiate(receiver, camera);
  // The camera's pipeline stops without a goodbye, as when its process is killed.
  camera.forwardTo = nullptr;
  receiver.forwardTo = nullptr;
  auto vanishedAt = std::chrono::steady_clock::now();
  await(camera.service.peer()->close());
  ASSERT_TRUE(runUntil(
      [&] {
        return receiver.reached(RTCPeerConnectionState::kDisconnected) ||
               receiver.reached(RTCPeerConnectionState::kFailed);
      },
      std::chrono::seconds(60)));
  auto noticed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - vanishedAt);
  std::printf("A vanished peer was noticed after %lld ms.\n", static_cast<long long>(noticed.count()));
}

}  // namespace
}  // namespace tessaron::testing
