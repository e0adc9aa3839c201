// Where the receiver's decoded video goes: the session's source feeds the view and the virtual
// camera, with no screen widget needed, and a teardown disconnects both.
#include <gtest/gtest.h>

#include "fake_services.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/webrtc/media_devices.h"
#include "tessaron/webrtc/media_stream.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::testing {
namespace {

using namespace std::chrono_literals;

// The stride counts bytes: 4 pixels at 4 bytes each make 16, and 2 rows of 16 fill the 32 bytes
// allocated. Change one of the four values and the others have to follow.
engine::VideoFrame smallFrame() {
  engine::VideoFrame frame;
  frame.width = 4;
  frame.height = 2;
  frame.stride = 16;
  frame.pixels = std::make_shared<std::vector<std::uint8_t>>(32, 0xff);
  return frame;
}

// The fake camera's track, presented as a peer's stream.
std::shared_ptr<webrtc::MediaStream> remoteStreamFrom(const std::shared_ptr<webrtc::MediaStream>& camera) {
  // The tracks are passed on as they are, not cloned, so the pictures still come from the camera
  // stream, which has to stay open while the test uses the remote one.
  auto remote = std::make_shared<webrtc::MediaStream>("remote", false);
  for (auto& track : camera->getVideoTracks()) remote->addTrack(track);
  return remote;
}

class ReceivedVideoRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c = &h.readyController();
    webrtc::MediaDevices::useFakeDevices(true, {});
  }
  void TearDown() override {
    // The USB test never opens a camera, so the pointer may be null here. The stream is disposed
    // of while the fake devices it was opened from are still switched on.
    if (camera) await(camera->dispose());
    webrtc::MediaDevices::useFakeDevices(false, {});
  }
  std::shared_ptr<webrtc::MediaStream> openCamera() {
    // Kept in the fixture so that TearDown can dispose of it. A second call in one test would
    // overwrite the first stream without disposing of it.
    camera = await(webrtc::MediaDevices::getUserMedia(
        engine::ValueMap{{"audio", false}, {"video", engine::ValueMap{{"width", 320}, {"height", 180}}}}));
    return camera;
  }
  int fed() const { return h.virtualCamera->framesFed->load(); }

  ControllerHarness h;
  SessionController* c = nullptr;
  std::shared_ptr<webrtc::MediaStream> camera;
};

// These tests run without a display: the renderer has no widget, and the virtual camera is fed all
// the same.
TEST_F(ReceivedVideoRoutesTest, APeersStreamFeedsTheViewAndTheVirtualCameraUntilThePhoneLeaves) {
  await(c->startReceiver(LinkTransport::wifi));
  h.signaling->onPeerConnected();
  // The callback is installed some time after the peer connects, and calling it while empty would
  // fail, so the test waits for it.
  ASSERT_TRUE(runUntil([&] { return h.webRtc->onRemoteStream != nullptr; }));
  auto stream = remoteStreamFrom(openCamera());
  h.webRtc->onRemoteStream(stream);
  EXPECT_EQ(c->remoteRenderer().srcObject(), stream);
  EXPECT_EQ(c->receivedVideo(), stream->getVideoTracks().front()->videoFrames());
  ASSERT_TRUE(runUntil([&] { return fed() >= 5; }, 10s));
  EXPECT_GE(c->remoteRenderer().framesReceived(), 1u);

  h.signaling->onDisconnected();
  EXPECT_EQ(c->remoteRenderer().srcObject(), nullptr);
  EXPECT_EQ(c->receivedVideo(), nullptr);
  // The baseline is taken right after the disconnect; a route still connected would go on adding
  // pictures during the 300 ms.
  const int afterLeaving = fed();
  runFor(300ms);
  EXPECT_LE(fed(), afterLeaving + 1);  // at most one picture that was already on its way
}

TEST_F(ReceivedVideoRoutesTest, TheUsbTextureFeedsTheVirtualCameraFromConnectedToTeardown) {
  await(c->startReceiver(LinkTransport::usb));
  // Frames are pushed by hand here and the count is read at once, so the checks can be exact
  // instead of waiting for a minimum.
  h.usbBridge->video->pushFrame(smallFrame());
  EXPECT_EQ(fed(), 0);  // not routed before the phone reports "connected"
  EXPECT_EQ(c->receivedVideo(), nullptr);

  h.usbBridge->onConnected(1920, 1080, 30, std::nullopt);
  EXPECT_EQ(c->receivedVideo(), h.usbBridge->video);
  h.usbBridge->video->pushFrame(smallFrame());
  h.usbBridge->video->pushFrame(smallFrame());
  EXPECT_EQ(fed(), 2);

  h.usbBridge->onDisconnected("The phone was unplugged.");
  EXPECT_EQ(c->receivedVideo(), nullptr);
  // The bridge's source still exists and can still push; only its route to the sink is cut, so the
  // count stays at 2.
  h.usbBridge->video->pushFrame(smallFrame());
  EXPECT_EQ(fed(), 2);

  // Connecting again needs no new startReceiver. One push must add exactly one, 2 to 3; a leftover
  // first route beside the new one would make it 4.
  h.usbBridge->onConnected(1920, 1080, 30, std::nullopt);
  h.usbBridge->video->pushFrame(smallFrame());
  EXPECT_EQ(fed(), 3);
  await(c->stop());
  EXPECT_EQ(c->receivedVideo(), nullptr);
  h.usbBridge->video->pushFrame(smallFrame());
  EXPECT_EQ(fed(), 3);
}

TEST_F(ReceivedVideoRoutesTest, ANewStreamReplacesTheOldOneInEverySink) {
  await(c->startReceiver(LinkTransport::wifi));
  h.signaling->onPeerConnected();
  ASSERT_TRUE(runUntil([&] { return h.webRtc->onRemoteStream != nullptr; }));
  // This stream has no tracks, so the frames counted below can only come from the second one.
  auto first = std::make_shared<webrtc::MediaStream>("first", false);
  h.webRtc->onRemoteStream(first);
  auto second = remoteStreamFrom(openCamera());
  h.webRtc->onRemoteStream(second);
  EXPECT_EQ(c->remoteRenderer().srcObject(), second);
  EXPECT_EQ(c->receivedVideo(), second->getVideoTracks().front()->videoFrames());
  EXPECT_TRUE(runUntil([&] { return fed() >= 3; }, 10s));
}

}  // namespace
}  // namespace tessaron::testing
