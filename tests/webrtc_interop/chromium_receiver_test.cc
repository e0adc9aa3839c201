// Chromium (libwebrtc) as the receiver, toward our camera: the real session controller in the
// camera role with the engine's fake camera, inside a private network namespace. The test is the
// receiver's app: it serves the endpoint and speaks the protocol; Chromium's page offers to
// receive and reports what it decodes.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "chromium_receiver_app.h"
#include "domain/models/camera_quality.h"
#include "fake_services.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/media_devices.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// Waits until Chromium decodes the size and codec, and then decodes at least 30 more frames.
::testing::AssertionResult decodes(ChromiumReceiver& receiver, int width, int height, const std::string& mimeType) {
  json last;
  auto matches = [&](const json& video) {
    return video.is_object() && video["width"] == width && video["height"] == height && video["mimeType"] == mimeType;
  };
  std::optional<std::int64_t> framesAtSize;
  for (int attempt = 0; attempt < 120; ++attempt) {
    last = receiver.receivedVideo();
    if (matches(last)) {
      const std::int64_t frames = last["framesDecoded"];
      if (!framesAtSize) framesAtSize = frames;
      if (frames >= *framesAtSize + 30) return ::testing::AssertionSuccess();
    }
    runFor(std::chrono::milliseconds(500));
  }
  return ::testing::AssertionFailure() << "Chromium decodes " << last.dump() << ", not " << width << "x" << height
                                       << " " << mimeType << " with frames increasing";
}

// Waits until Chromium has received audio that carries sound (the fake microphone's tone).
::testing::AssertionResult hears(ChromiumReceiver& receiver) {
  json heard;
  for (int attempt = 0; attempt < 60; ++attempt) {
    heard = receiver.receivedAudio();
    if (heard["packets"].get<std::int64_t>() > 100 && heard["energy"].get<double>() > 0.002) {
      return ::testing::AssertionSuccess();
    }
    runFor(std::chrono::milliseconds(500));
  }
  return ::testing::AssertionFailure() << "Chromium hears " << heard.dump();
}

struct Case {
  std::string codec;
  std::string firstQuality;
  std::string requestedQuality;
};

class ChromiumAsReceiver : public XvfbTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ChromiumAsReceiver, DecodesOurCameraAndItsQualityRequestIsRenegotiated) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  addPrivateCable("ca", "cb", "10.96.0");
  const Case& c = GetParam();
  const auto& first = CameraQualityProfile::fromId(c.firstQuality);
  const auto& requested = CameraQualityProfile::fromId(c.requestedQuality);
  webrtc::MediaDevices::useFakeDevices(true, webrtc::FakeCameraMode{1920, 1080, 30});

  Chromium browser;
  await(browser.openPage(interopPageUrl()), seconds(60));
  ChromiumReceiver app(browser, c.codec, "10.96.0.1");

  ControllerHarness cameraSide;
  cameraSide.useRealMedia = true;
  auto& camera = cameraSide.readyController();
  await(camera.setSendVideoEnabled(true));
  const PairingInfo link = PairingInfo::parse(std::string("tessaron://connect?host=10.96.0.1&port=8090&token=") +
                                              ChromiumReceiver::kToken + "&transport=wifi&quality=" + first.id);
  await(camera.startSender(link), seconds(30));
  ASSERT_TRUE(runUntil([&] { return camera.status().message == "Live to receiver"; }, seconds(40)))
      << camera.status().message << " / " << camera.status().errorCode.value_or("")
      << "; receiver errors: " << ::testing::PrintToString(app.errors.all());
  EXPECT_EQ(app.streamQuality(), first.id);
  EXPECT_TRUE(decodes(app, first.width, first.height, "video/" + c.codec));
  EXPECT_TRUE(hears(app));

  // The receiver's user picks another quality: our camera opens again and renegotiates.
  app.requestQuality(requested.id);
  ASSERT_TRUE(runUntil([&] { return camera.qualityId() == requested.id; }, seconds(20))) << camera.qualityId();
  EXPECT_TRUE(runUntil([&] { return camera.localRenderer().videoWidth() == requested.width; }, seconds(20)))
      << camera.localRenderer().videoWidth();
  EXPECT_TRUE(decodes(app, requested.width, requested.height, "video/" + c.codec));
  EXPECT_EQ(app.streamQuality(), requested.id);
  const auto& types = app.socket()->receivedTypes;
  EXPECT_EQ(std::count(types.begin(), types.end(), "offer"), 1) << ::testing::PrintToString(types);
  EXPECT_EQ(std::count(types.begin(), types.end(), "quality"), 1) << ::testing::PrintToString(types);
  EXPECT_EQ(camera.status().message, "Live to receiver");
  EXPECT_EQ(app.refusals(), 0);
  EXPECT_TRUE(app.errors.all().empty()) << ::testing::PrintToString(app.errors.all());
  await(camera.stop());
}

INSTANTIATE_TEST_SUITE_P(Profiles, ChromiumAsReceiver,
                         ::testing::Values(Case{"H264", "1080p30", "720p30"}, Case{"VP8", "720p30", "1080p30"}),
                         [](const auto& info) { return info.param.codec + "_" + info.param.firstQuality; });

}  // namespace
}  // namespace tessaron::testing
