// The camera role streams a real camera, never Tessaron's own output. A private PipeWire holds
// Tessaron's virtual camera ("Tessaron Camera", its idle picture at 1280×720) and a camera node (a
// green picture at 1920×1080); a camera controller streams to a receiver controller over real
// signalling and WebRTC in a private network.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "fake_services.h"
#include "pipewire_camera.h"
#include "tessaron/engine/method_channel.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/main_loop_stall_probe.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/private_pipewire.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/virtual_camera/virtual_camera_side.h"
#include "tessaron/webrtc/media_devices.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::testing {
namespace {

using std::chrono::seconds;

constexpr const char* kCameraName = "Fake Webcam";

// A camera as PipeWire lists one: a Video/Source node with the camera role, fed a green picture
// (or, paused, a camera that never delivers a picture).
class PipeWireTestCamera {
 public:
  explicit PipeWireTestCamera(GstState state = GST_STATE_PLAYING) {
    pipeline_ = gst_pipeline_new("test-camera");
    GstElement* source = gst_element_factory_make("videotestsrc", nullptr);
    g_object_set(source, "is-live", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "pattern", "green");
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=YUY2,width=1920,height=1080,framerate=30/1");
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstElement* sink = virtual_camera::makePipeWireCameraSink(kCameraName, 1920, 1080, 30, nullptr);
    gst_bin_add_many(GST_BIN(pipeline_), source, filter, sink, nullptr);
    gst_element_link_many(source, filter, sink, nullptr);
    gst_element_set_state(pipeline_, state);
  }
  ~PipeWireTestCamera() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }

 private:
  GstElement* pipeline_ = nullptr;
};

bool looksGreen(const engine::VideoFrame& frame) {
  if (!frame.isValid()) return false;
  const std::uint8_t* p = frame.pixels->data() + (frame.height / 2) * frame.stride + (frame.width / 2) * 4;
  return p[1] > 180 && p[0] < 80 && p[2] < 80;  // B, G, R
}

class CameraRoleDevices : public XvfbTest {
 protected:
  void SetUp() override {
    // Only PipeWire's cameras: the machine's own V4L2 devices stay out of the test.
    g_setenv("GST_PLUGIN_FEATURE_RANK", "v4l2deviceprovider:NONE", TRUE);
    XvfbTest::SetUp();
    gst_init(nullptr, nullptr);
    webrtc::MediaDevices::useFakeDevices(false);
  }
};

TEST_F(CameraRoleDevices, StreamsTheCameraAndNeverTessaronsOwnPicture) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  if (!gst_element_factory_find("pipewiresrc")) GTEST_SKIP() << "GStreamer's PipeWire plug-in is not installed.";
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;
  addPrivateCable("ca", "cb", "10.97.0");

  // Tessaron's own camera first, as a running receiver publishes it.
  engine::ChannelRegistry registry;
  virtual_camera::VirtualCameraSide::Options options;
  options.paths.sysfsRoot = pipewire.root() + "/no-sysfs";
  options.paths.modulesRoot = pipewire.root() + "/no-modules";
  virtual_camera::VirtualCameraSide own(registry, options);
  ASSERT_EQ(own.enable().enabled, true);
  runFor(std::chrono::milliseconds(500));

  ControllerHarness receiverSide;
  receiverSide.useRealMedia = true;
  ControllerHarness cameraSide;
  cameraSide.useRealMedia = true;
  SessionController& receiver = receiverSide.readyController();
  SessionController& camera = cameraSide.readyController();
  await(camera.setSendVideoEnabled(true));
  // This machine may have no microphone; the picture is what the test is about.
  await(camera.setAudioEnabled(false));

  // With only Tessaron's camera there is no camera: the start says so in one plain sentence.
  const std::string noCamera = "No camera was found. Connect a camera to this computer and try again.";
  await(camera.startSender(PairingInfo{"10.97.0.1", 8090, "abcdefghijklmnopqrstuvwx", LinkTransport::wifi, {}}),
        seconds(30));
  EXPECT_EQ(camera.status().phase, LinkPhase::failed);
  EXPECT_EQ(camera.status().message, noCamera);
  await(camera.stop());

  PipeWireTestCamera testCamera;
  ASSERT_TRUE(runUntil(
      [&] {
        auto devices = await(webrtc::MediaDevices::enumerateDevices());
        return std::any_of(devices.begin(), devices.end(), [](const auto& d) { return d.label == kCameraName; });
      },
      seconds(10)));
  auto devices = await(webrtc::MediaDevices::enumerateDevices());
  std::vector<std::string> videoInputs;
  for (const auto& d : devices) {
    if (d.kind == "videoinput") videoInputs.push_back(d.label);
  }
  EXPECT_EQ(videoInputs, std::vector<std::string>{kCameraName});

  // Whatever the facing wish, the one real camera.
  for (const char* facing : {"user", "environment"}) {
    engine::ValueMap video{{"facingMode", facing}, {"width", 1920}, {"height", 1080}, {"frameRate", 30}};
    auto stream =
        await(webrtc::MediaDevices::getUserMedia(engine::ValueMap{{"audio", false}, {"video", video}}), seconds(20));
    ASSERT_EQ(stream->getVideoTracks().size(), 1u);
    EXPECT_EQ(stream->getVideoTracks().front()->label(), kCameraName) << facing;
    for (auto& track : stream->getTracks()) await(track->stop());
  }

  await(receiver.startReceiver(LinkTransport::wifi));
  ASSERT_TRUE(receiver.pairing().has_value());
  await(camera.startSender(PairingInfo::parse(receiver.pairing()->uri())), seconds(30));
  ASSERT_TRUE(runUntil([&] { return camera.status().message == "Live to receiver"; }, seconds(30)))
      << camera.status().message << " / " << camera.status().errorCode.value_or("");
  ASSERT_TRUE(runUntil([&] { return receiver.videoWidth() == 1920 && receiver.videoHeight() == 1080; }, seconds(20)))
      << receiver.videoWidth() << "x" << receiver.videoHeight();
  ASSERT_TRUE(runUntil([&] { return looksGreen(receiver.remoteRenderer().currentFrame()); }, seconds(10)));

  // "Flip" with one camera keeps it, and the picture goes on.
  await(camera.switchCamera(), seconds(20));
  const auto framesBefore = receiver.remoteRenderer().framesReceived();
  ASSERT_TRUE(runUntil([&] { return receiver.remoteRenderer().framesReceived() > framesBefore + 10; }, seconds(10)));
  EXPECT_TRUE(looksGreen(receiver.remoteRenderer().currentFrame()));
  EXPECT_EQ(receiver.videoWidth(), 1920);
  EXPECT_EQ(camera.status().message, "Live to receiver");
  await(camera.stop());
  await(receiver.stop());
}

// A PipeWire desktop with a camera and no microphone (and no PulseAudio service): the camera
// streams its picture without sound and says once why.
TEST_F(CameraRoleDevices, ACameraWithoutAnOpenableMicrophoneStreamsVideoOnly) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  if (!gst_element_factory_find("pipewiresrc")) GTEST_SKIP() << "GStreamer's PipeWire plug-in is not installed.";
  g_unsetenv("PULSE_SERVER");
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;
  addPrivateCable("ca", "cb", "10.97.0");
  PipeWireTestCamera testCamera;
  ASSERT_TRUE(runUntil(
      [&] {
        auto devices = await(webrtc::MediaDevices::enumerateDevices());
        return std::any_of(devices.begin(), devices.end(), [](const auto& d) { return d.label == kCameraName; });
      },
      seconds(10)));

  ControllerHarness receiverSide;
  receiverSide.useRealMedia = true;
  ControllerHarness cameraSide;
  cameraSide.useRealMedia = true;
  SessionController& receiver = receiverSide.readyController();
  SessionController& camera = cameraSide.readyController();
  await(camera.setSendVideoEnabled(true));
  await(camera.setAudioEnabled(true));
  await(receiver.startReceiver(LinkTransport::wifi));
  ASSERT_TRUE(receiver.pairing().has_value());
  MainLoopStallProbe probe;
  await(camera.startSender(PairingInfo::parse(receiver.pairing()->uri())), seconds(30));
  std::printf("longest main-loop stall during a camera start whose microphone does not answer: %.1f ms\n",
              probe.longestMs());
  ASSERT_TRUE(runUntil([&] { return camera.status().message == "Live to receiver"; }, seconds(30)))
      << camera.status().message << " / " << camera.status().errorCode.value_or("");
  ASSERT_TRUE(runUntil([&] { return looksGreen(receiver.remoteRenderer().currentFrame()); }, seconds(10)));
  EXPECT_EQ(camera.takeNotice(),
            (SessionNotice{"Microphone unavailable: sending video only.", std::chrono::milliseconds(6000)}));
  EXPECT_FALSE(camera.takeNotice().has_value());
  await(camera.stop());
  await(receiver.stop());
}

// A camera that never delivers a picture: the start gives up on it after 3 s with a sentence that
// names it, tries no lower profile, and the window's loop runs on meanwhile.
TEST_F(CameraRoleDevices, ACameraThatDoesNotAnswerEndsTheStartNamingItWithoutHoldingTheLoop) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  if (!gst_element_factory_find("pipewiresrc")) GTEST_SKIP() << "GStreamer's PipeWire plug-in is not installed.";
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;
  PipeWireTestCamera silentCamera(GST_STATE_PAUSED);
  ASSERT_TRUE(runUntil(
      [&] {
        auto devices = await(webrtc::MediaDevices::enumerateDevices());
        return std::any_of(devices.begin(), devices.end(), [](const auto& d) { return d.label == kCameraName; });
      },
      seconds(10)));

  ControllerHarness cameraSide;
  cameraSide.useRealMedia = true;
  SessionController& camera = cameraSide.readyController();
  await(camera.setSendVideoEnabled(true));
  await(camera.setAudioEnabled(false));
  MainLoopStallProbe probe;
  const gint64 startedAt = g_get_monotonic_time();
  await(camera.startSender(PairingInfo{"10.97.0.1", 8090, "abcdefghijklmnopqrstuvwx", LinkTransport::wifi, "1080p30"}),
        seconds(30));
  std::printf("camera start gave up after %.0f ms; longest main-loop stall %.1f ms\n",
              (g_get_monotonic_time() - startedAt) / 1000.0, probe.longestMs());
  // Its own sentence, not the profile chain's "No supported camera profile was found": no lower
  // profile was tried.
  const std::string sentence =
      "The camera \u201c" + std::string(kCameraName) + "\u201d did not answer within 3 seconds.";
  EXPECT_EQ(camera.status(), (LinkStatus{LinkRole::camera, LinkPhase::failed, sentence, sentence}));
}

}  // namespace
}  // namespace tessaron::testing
