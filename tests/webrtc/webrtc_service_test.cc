// WebRtcService on its own: errors without a peer, tracks and senders, the fake camera's limits.
#include "data/services/webrtc_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tessaron/platform/errors.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/webrtc/media_devices.h"

namespace tessaron::testing {
namespace {

using webrtc::MediaDevices;

// Each test gets a fresh fixture from gtest, hence a service with no peer and no stream. TearDown
// waits for close() even when the test body has closed the service already, so close() has to
// accept being called with nothing left to release.
class WebRtcServiceTest : public ::testing::Test {
 protected:
  // The camera limits are set through the class, not through the service, and the other fixture
  // below sets smaller ones, so each SetUp states its own. A cap of 1920x1080 at 30 fps leaves
  // room for the 720p30 profile that this fixture's tests open.
  void SetUp() override { MediaDevices::useFakeDevices(true, {1920, 1080, 30}); }
  void TearDown() override { await(service.close()); }
  WebRtcService service;
};

// Each operation that needs a peer, called without one.
struct WithoutPeer {
  // Becomes the last part of the generated test name, so it must be unique in the list and use
  // only letters, digits and underscores.
  const char* name;
  // One signature for all the operations: those that yield a description are wrapped in a
  // coroutine lambda that drops the result. The lambdas take the service by reference, so it must
  // outlive the returned future.
  std::function<Future<void>(WebRtcService&)> call;
};

class WithoutPeerTest : public ::testing::TestWithParam<WithoutPeer> {};

// The call stands outside the try block on purpose: an exception thrown by the call itself would
// escape and fail the test. Only an error delivered through the awaited future reaches the catch.
TEST_P(WithoutPeerTest, FailsWithTheNotReadySentence) {
  WebRtcService service;
  auto future = GetParam().call(service);
  try {
    await(future);
    // Without this, an operation that quietly succeeded would pass the test.
    FAIL() << "expected a state error";
  } catch (const StateError& error) {
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(error.what(), "The WebRTC session is not ready.");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, WithoutPeerTest,
    ::testing::Values(WithoutPeer{"makeOffer", [](WebRtcService& s) -> Future<void> { co_await s.makeOffer(); }},
                      WithoutPeer{"acceptOffer",
                                  [](WebRtcService& s) -> Future<void> { co_await s.acceptOffer("v=0"); }},
                      WithoutPeer{"acceptAnswer", [](WebRtcService& s) { return s.acceptAnswer("v=0"); }},
                      WithoutPeer{"addCandidate",
                                  [](WebRtcService& s) {
                                    return s.addCandidate("candidate:1 1 UDP 1 10.0.0.1 9 typ host", 0, "0");
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// There are no expectations on the calls themselves: an error in any of these futures would be
// rethrown by await() and fail the test.
TEST_F(WebRtcServiceTest, EverythingIsSafeWithNothingOpen) {
  await(service.close());
  await(service.closePeer());
  await(service.closeLocalStream());
  await(service.addLocalTracks());
  await(service.removeLocalTracks());
  await(service.switchCamera());
  await(service.setMicrophoneEnabled(false));
  EXPECT_EQ(service.peer(), nullptr);
  EXPECT_EQ(service.localStream(), nullptr);
}

// The first argument of openCamera() asks for audio. Enabling the microphone afterwards must not
// add a track to a stream that was opened without one.
TEST_F(WebRtcServiceTest, AStreamOpenedWithoutAudioHasNoAudioTrack) {
  auto stream = await(service.openCamera(false, CameraQualityProfile::p720p30, false));
  EXPECT_TRUE(stream->getAudioTracks().empty());
  ASSERT_EQ(stream->getVideoTracks().size(), 1u);
  await(service.setMicrophoneEnabled(true));
  EXPECT_TRUE(stream->getAudioTracks().empty());
  // Compares pointers: the service holds the very stream it returned, not an equal one.
  EXPECT_EQ(service.localStream(), stream);
}

TEST_F(WebRtcServiceTest, MicrophoneMutingKeepsTheTrackAttached) {
  auto stream = await(service.openCamera(true, CameraQualityProfile::p720p30, false));
  ASSERT_EQ(stream->getAudioTracks().size(), 1u);
  auto audio = stream->getAudioTracks().front();
  await(service.setMicrophoneEnabled(false));
  EXPECT_FALSE(audio->enabled());
  // Muting may only clear the enabled flag. A track that has ended cannot be brought back, so
  // "live" here is what lets the next call unmute the same track.
  EXPECT_EQ(audio->readyState(), "live");
  await(service.setMicrophoneEnabled(true));
  EXPECT_TRUE(audio->enabled());
}

// Repeats the call on one peer. The sender count shows that nothing was added, and the pointers
// saved after the first call show that the cached senders were not swapped for others.
TEST_F(WebRtcServiceTest, AddLocalTracksTwiceAddsEachKindOnce) {
  await(service.openCamera(true, CameraQualityProfile::p720p30, false));
  await(service.createPeer({}, {}, {}));
  await(service.addLocalTracks());
  auto audioSender = service.audioSender();
  auto videoSender = service.videoSender();
  // ASSERT rather than EXPECT, because the senders are dereferenced further down.
  ASSERT_TRUE(audioSender);
  ASSERT_TRUE(videoSender);
  await(service.addLocalTracks());
  auto senders = await(service.peer()->getSenders());
  EXPECT_EQ(senders.size(), 2u);
  EXPECT_EQ(service.audioSender(), audioSender);
  EXPECT_EQ(service.videoSender(), videoSender);
  EXPECT_EQ(audioSender->track()->kind(), "audio");
  EXPECT_EQ(videoSender->track()->kind(), "video");
}

TEST_F(WebRtcServiceTest, RemoveLocalTracksDetachesEveryTrackAndClearsTheCache) {
  await(service.openCamera(true, CameraQualityProfile::p720p30, false));
  await(service.createPeer({}, {}, {}));
  await(service.addLocalTracks());
  await(service.removeLocalTracks());
  EXPECT_EQ(service.audioSender(), nullptr);
  EXPECT_EQ(service.videoSender(), nullptr);
  auto senders = await(service.peer()->getSenders());
  // Under Unified Plan, removing a track leaves its sender in the peer's list with a null track.
  // The count therefore stays at 2 while both tracks are gone.
  ASSERT_EQ(senders.size(), 2u);
  for (auto& sender : senders) EXPECT_EQ(sender->track(), nullptr);
  // A new stream goes out again, one sender per kind.
  await(service.openCamera(true, CameraQualityProfile::p720p30, false));
  await(service.addLocalTracks());
  ASSERT_TRUE(service.videoSender());
  // The sender must carry the track of the newly opened stream, not the one that was removed
  // before.
  EXPECT_EQ(service.videoSender()->track(), service.localStream()->getVideoTracks().front());
}

// Holding on to the first stream lets the test read its tracks after the service has replaced it.
// "ended" proves that they were stopped, and not merely that the service let go of them.
TEST_F(WebRtcServiceTest, OpeningTheCameraAgainStopsTheOldStreamFirst) {
  auto first = await(service.openCamera(true, CameraQualityProfile::p720p30, false));
  auto second = await(service.openCamera(true, CameraQualityProfile::p720p30, true));
  EXPECT_NE(first, second);
  for (auto& track : first->getTracks()) EXPECT_EQ(track->readyState(), "ended");
  for (auto& track : second->getTracks()) EXPECT_EQ(track->readyState(), "live");
}

TEST_F(WebRtcServiceTest, CloseReleasesPeerAndStream) {
  auto stream = await(service.openCamera(true, CameraQualityProfile::p720p30, false));
  await(service.createPeer({}, {}, {}));
  // A reference of the test's own, since the service forgets its peer on close() and the closed
  // state could not be read otherwise.
  auto peer = service.peer();
  await(service.close());
  EXPECT_EQ(service.peer(), nullptr);
  EXPECT_EQ(service.localStream(), nullptr);
  EXPECT_EQ(peer->connectionState(), webrtc::RTCPeerConnectionState::kClosed);
  for (auto& track : stream->getTracks()) EXPECT_EQ(track->readyState(), "ended");
}

// These functions are static and only build values, so neither a fixture nor fake devices are
// needed.
TEST(WebRtcServiceValues, TheConstraintMapFollowsTheProfile) {
  auto constraints = WebRtcService::cameraConstraints(true, CameraQualityProfile::p1080p60, true);
  using engine::Value;
  using engine::ValueMap;
  EXPECT_EQ(constraints.at("audio"), Value(true));
  const auto& video = *constraints.at("video").getIf<ValueMap>();
  EXPECT_EQ(video.at("facingMode"), Value("user"));
  EXPECT_EQ(video.at("width"), Value(1920));
  EXPECT_EQ(video.at("height"), Value(1080));
  EXPECT_EQ(video.at("frameRate"), Value(60));
  // The profile's figures appear twice: as plain width, height and frameRate, and again as
  // minimums that the camera must meet.
  EXPECT_EQ(video.at("mandatory"), Value(ValueMap{{"minWidth", 1920}, {"minHeight", 1080}, {"minFrameRate", 60}}));
  // The four plain keys plus "mandatory" make five; an extra key would fail here.
  EXPECT_EQ(video.size(), 5u);
  auto back = WebRtcService::cameraConstraints(false, CameraQualityProfile::p720p30, false);
  EXPECT_EQ(back.at("audio"), Value(false));
  EXPECT_EQ(back.at("video").getIf<ValueMap>()->at("facingMode"), Value("environment"));
  // With an empty server list, ICE has no STUN or TURN server to ask.
  EXPECT_EQ(WebRtcService::peerConfiguration(),
            (ValueMap{{"iceServers", engine::ValueList{}}, {"sdpSemantics", "unified-plan"}}));
  EXPECT_EQ(WebRtcService::offerOptions(), (ValueMap{{"offerToReceiveAudio", true}, {"offerToReceiveVideo", true}}));
  EXPECT_TRUE(WebRtcService::answerOptions().empty());
}

// The fake camera limited to 1280x720 at 30 fps, asked for each profile.
struct ProfileCase {
  const CameraQualityProfile* profile;
  bool opens;
};

// Same life cycle as the fixture above, but with a camera too small for three of the four
// profiles.
class LimitedFakeCameraTest : public ::testing::TestWithParam<ProfileCase> {
 protected:
  void SetUp() override { MediaDevices::useFakeDevices(true, {1280, 720, 30}); }
  void TearDown() override { await(service.close()); }
  WebRtcService service;
};

TEST_P(LimitedFakeCameraTest, HonoursTheMandatoryMinimum) {
  auto future = service.openCamera(true, *GetParam().profile, false);
  if (GetParam().opens) {
    auto stream = await(future);
    ASSERT_EQ(stream->getVideoTracks().size(), 1u);
  } else {
    // FAIL() returns from the test, so the check after this block runs only when the camera
    // refused.
    try {
      await(future);
      FAIL() << "expected the camera to refuse " << GetParam().profile->id;
    } catch (const webrtc::MediaException& error) {
      // An expected failure, so the controller steps down its fallback chain.
      const Exception& expected = error;
      // The standard name for constraints that no device can satisfy, which tells this refusal
      // apart from other media errors.
      EXPECT_EQ(error.name(), "OverconstrainedError");
      EXPECT_FALSE(expected.message().empty());
    }
    // A refused camera must leave no stream behind in the service.
    EXPECT_EQ(service.localStream(), nullptr);
  }
}

// Against 1280x720 at 30 fps, 720p30 just fits. 720p60 fails on the rate alone (60 > 30), 1080p30
// on the size alone (1920 > 1280), and 1080p60 on both.
INSTANTIATE_TEST_SUITE_P(Profiles, LimitedFakeCameraTest,
                         ::testing::Values(ProfileCase{&CameraQualityProfile::p720p30, true},
                                           ProfileCase{&CameraQualityProfile::p720p60, false},
                                           ProfileCase{&CameraQualityProfile::p1080p30, false},
                                           ProfileCase{&CameraQualityProfile::p1080p60, false}),
                         [](const auto& info) { return "p" + info.param.profile->id; });

}  // namespace
}  // namespace tessaron::testing
