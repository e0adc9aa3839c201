// The phone's browser over the cable, measured: headless Chromium's fake camera at 1080p30 opens the
// camera page from the cable door on loopback and streams into the real USB video receiver in this
// process. Chromium stamps each camera frame on the monotonic clock this process reads, so the
// page's frame timestamps are capture times here. Prints join → first decoded picture (from
// "Start camera"), capture → decoded (median, 95th percentile) and the delivered frame rate, for
// comparison with usb_latency_bench's reference sender.
//
//   usb_browser_latency [seconds, default 10]
#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chromium.h"
#include "data/services/cable_camera_page_door.h"
#include "tessaron/engine/method_channel.h"
#include "tessaron/engine/texture_registry.h"
#include "tessaron/native/usb_video_receiver.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/loopback_port.h"
#include "tessaron/testing/test_paths.h"

namespace {

using namespace std::chrono_literals;
using tessaron::engine::ChannelRegistry;
using tessaron::engine::ChannelSide;
using tessaron::engine::MethodCall;
using tessaron::engine::MethodChannel;
using tessaron::engine::Value;

double percentileMs(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  gst_init(nullptr, nullptr);
  ChannelRegistry channels;
  MethodChannel application(tessaron::usbvideo::kChannelName, ChannelSide::application, channels);
  application.setMethodCallHandler([](const MethodCall&) { return tessaron::Future<Value>::value(Value()); });
  tessaron::usbvideo::UsbVideoReceiver receiver(channels, tessaron::engine::TextureRegistry::shared());
  receiver.install();
  std::vector<tessaron::usbvideo::FrameTiming> timings;
  receiver.setFrameTimingObserver([&](const tessaron::usbvideo::FrameTiming& t) { timings.push_back(t); });

  const std::string token = "bGF0ZW5jeWxhdGVuY3lsYXRl";
  const int port = tessaron::testing::freeLoopbackPort();
  receiver.start(port, token);
  tessaron::CableCameraPageDoor door(
      tessaron::CameraPageFiles(tessaron::testing::bundleDirectory() + "/data/camera-page"), 0);
  const int pagePort = door.open(token, port);

  tessaron::testing::Chromium phone;
  const nlohmann::json portraitPhone = {{"width", 390}, {"height", 844}, {"deviceScaleFactor", 1}, {"mobile", true}};
  tessaron::testing::await(
      phone.openPage("http://localhost:" + std::to_string(pagePort) + "/#t=" + token + "&q=1080p30", portraitPhone));
  const std::int64_t pressedUs = g_get_monotonic_time();
  tessaron::testing::await(phone.evaluate("document.querySelector('#start').click()", true));
  if (!tessaron::testing::runUntil([&] { return !timings.empty(); }, 30s)) {
    std::fprintf(stderr, "no picture was decoded\n");
    return 1;
  }
  const double joinMs = static_cast<double>(timings.front().decodedUs - pressedUs) / 1000.0;
  // The first second settles the encoder's rate; the figures are of the seconds after it.
  tessaron::testing::runFor(1s);
  const std::size_t first = timings.size();
  tessaron::testing::runFor(std::chrono::seconds(seconds));
  std::vector<double> decoded, arrived;
  int width = 0, height = 0;
  for (std::size_t i = first; i < timings.size(); ++i) {
    const auto& t = timings[i];
    decoded.push_back(static_cast<double>(t.decodedUs - static_cast<std::int64_t>(t.captureUs)) / 1000.0);
    arrived.push_back(static_cast<double>(t.arrivedUs - static_cast<std::int64_t>(t.captureUs)) / 1000.0);
    width = t.width, height = t.height;
  }
  std::printf("browser over the cable, %dx%d, %d s\n", width, height, seconds);
  std::printf("  \"Start camera\" -> first decoded picture: %.0f ms\n", joinMs);
  std::printf("  capture -> arrived:  median %.1f ms, p95 %.1f ms\n", percentileMs(arrived, 0.5),
              percentileMs(arrived, 0.95));
  std::printf("  capture -> decoded:  median %.1f ms, p95 %.1f ms\n", percentileMs(decoded, 0.5),
              percentileMs(decoded, 0.95));
  std::printf("  delivered: %.1f frames/s\n", static_cast<double>(decoded.size()) / seconds);
  receiver.stop();
  door.close();
  return 0;
}
