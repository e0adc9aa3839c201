// The PipeWire route for real: a private PipeWire and WirePlumber (own runtime directory, own
// session bus), the native side enabled with the real pipewiresink, and a separate consumer
// process that reads frames from the node "Tessaron Camera".
#include <gio/gio.h>
#include <glib.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tessaron/platform/process_runner.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/private_pipewire.h"
#include "tessaron/virtual_camera/virtual_camera_side.h"
#include "test_sink.h"

namespace {

using tessaron::engine::ChannelRegistry;
using tessaron::engine::Value;
using tessaron::engine::ValueMap;
using tessaron::testing::await;
using tessaron::testing::PrivatePipeWire;
using tessaron::virtual_camera::VirtualCameraSide;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PipeWireRouteTest, AnotherProgramReadsTessaronCameraFromPipeWire) {
  gst_init(nullptr, nullptr);
  if (!gst_element_factory_find("pipewiresink")) GTEST_SKIP() << "GStreamer's PipeWire plug-in is not installed.";
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;

  ChannelRegistry registry;
  VirtualCameraSide::Options options;
  options.paths.sysfsRoot = pipewire.root() + "/no-sysfs";
  options.paths.modulesRoot = pipewire.root() + "/no-modules";
  options.idleAfter = std::chrono::seconds(60);
  VirtualCameraSide side(registry, options);
  side.install();

  auto off = side.status();
  EXPECT_EQ(off.at("available"), Value(true)) << "PipeWire alone makes the camera available";
  EXPECT_EQ(off.at("installed"), Value(false));
  auto on = side.enable();
  ASSERT_EQ(on.at("enabled"), Value(true));
  EXPECT_EQ(on.at("message"), Value("Tessaron Camera is live in PipeWire."));

  side.setMirror(true);
  side.feeder().pushFrame(tessaron::testing::quadrantFrame(640, 360));

  const std::string output = pipewire.root() + "/frames.rgb";
  auto consumer =
      tessaron::runProcess({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=\"Tessaron Camera\"", "num-buffers=3",
                            "!", "videoconvert", "!", "video/x-raw,format=RGB", "!", "filesink", "location=" + output});
  auto result = await(consumer, std::chrono::seconds(30));
  ASSERT_EQ(result.exitCode, 0) << result.standardError << result.standardOutput;

  const std::string frames = readFile(output);
  const std::size_t frameBytes = 1280u * 720u * 3u;
  ASSERT_EQ(frames.size(), 3 * frameBytes) << "three frames of 1280×720 were expected";
  // The last frame, mirrored: green at the top left, red at the top right, white at the bottom left.
  const std::string last = frames.substr(2 * frameBytes);
  auto at = [&](int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(last.data()) + (static_cast<std::size_t>(y) * 1280 + x) * 3;
    return tessaron::testing::Rgb{p[0], p[1], p[2]};
  };
  EXPECT_TRUE(near(at(320, 180), tessaron::testing::Rgb{0, 255, 0})) << describe(at(320, 180));
  EXPECT_TRUE(near(at(960, 180), tessaron::testing::Rgb{255, 0, 0})) << describe(at(960, 180));
  EXPECT_TRUE(near(at(320, 540), tessaron::testing::Rgb{255, 255, 255})) << describe(at(320, 540));

  auto disabled = side.disable();
  EXPECT_EQ(disabled.at("enabled"), Value(false));
}

TEST(PipeWireRouteTest, DaemonThatGoesAwayEndsTheRouteWithoutHarm) {
  gst_init(nullptr, nullptr);
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;

  ChannelRegistry registry;
  VirtualCameraSide::Options options;
  options.paths.sysfsRoot = pipewire.root() + "/no-sysfs";
  options.paths.modulesRoot = pipewire.root() + "/no-modules";
  VirtualCameraSide side(registry, options);
  ASSERT_EQ(side.enable().at("enabled"), Value(true));

  pipewire.killPipeWire();
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return side.feeder().routeCount() == 0; }, std::chrono::seconds(20)));
  auto status = side.status();
  EXPECT_EQ(status.at("enabled"), Value(false));
  EXPECT_EQ(status.at("available"), Value(false));
  EXPECT_EQ(status.at("message"),
            Value("Tessaron Camera needs the v4l2loopback driver, and PipeWire is not running. Set up Tessaron Camera "
                  "to install the driver."));
}

}  // namespace
