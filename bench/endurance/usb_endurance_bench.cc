// USB endurance: the reference sender connects to the real USB video receiver in this process on
// loopback, streams 720p30 for 2 s and goes, count times (default 100):
//
//   usb_endurance_bench [count]
//
// Every 10 s it samples the receiver's resident memory, open file descriptors and threads, and at
// the end prints their growth after the warm-up (the first 10 cycles). Each sender is a new
// process, so only the receiver's side can grow.
#include <gio/gio.h>
#include <gst/gst.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tessaron/bench/figures.h"
#include "tessaron/bench/process_sampler.h"
#include "tessaron/engine/method_channel.h"
#include "tessaron/engine/texture_registry.h"
#include "tessaron/native/usb_video_receiver.h"
#include "tessaron/platform/future.h"
#include "tessaron/platform/process_runner.h"
#include "tessaron/testing/loopback_port.h"

using tessaron::bench::GrowthLog;
using tessaron::bench::monotonicSeconds;
using tessaron::bench::sampleProcess;
using tessaron::engine::ChannelRegistry;
using tessaron::engine::ChannelSide;
using tessaron::engine::MethodCall;
using tessaron::engine::MethodChannel;
using tessaron::engine::Value;
using tessaron::testing::freeLoopbackPort;

namespace {

constexpr const char* kToken = "enduranceenduranceendur0";

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  ChannelRegistry channels;
  MethodChannel application(tessaron::usbvideo::kChannelName, ChannelSide::application, channels);
  int connected = 0;
  int disconnected = 0;
  application.setMethodCallHandler([&](const MethodCall& call) {
    if (call.method == "connected") ++connected;
    if (call.method == "disconnected") ++disconnected;
    return tessaron::Future<Value>::value(Value());
  });
  tessaron::usbvideo::UsbVideoReceiver receiver(channels, tessaron::engine::TextureRegistry::shared());
  const int port = freeLoopbackPort();
  receiver.start(port, kToken);

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf(
      "USB connect/stream 2 s/disconnect cycles at 720p30 on loopback; load average at start %.2f %.2f %.2f "
      "on %ld cores\n",
      load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
  GrowthLog log("receiver");
  const double start = monotonicSeconds();
  double lastSample = -10;
  double warmUp = 0;
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    const int disconnectedBefore = disconnected;
    auto sender = tessaron::runProcess({TESSARON_USB_SENDER, "--port", std::to_string(port), "--token", kToken,
                                        "--profile", "720p30", "--duration", "2", "--linger", "0"});
    while (!sender.isDone()) g_main_context_iteration(nullptr, TRUE);
    const double settle = monotonicSeconds() + 5;
    while (disconnected == disconnectedBefore && monotonicSeconds() < settle) g_main_context_iteration(nullptr, FALSE);
    if (sender.hasError() || sender.get().exitCode != 0 || disconnected == disconnectedBefore) ++failures;
    if (i == 9) warmUp = monotonicSeconds() - start;
    const double now = monotonicSeconds() - start;
    if (now - lastSample >= 10) {
      lastSample = now;
      log.add(sampleProcess(getpid(), now));
    }
    if ((i + 1) % 10 == 0) std::printf("cycle %d done at %.0f s\n", i + 1, now);
  }
  log.add(sampleProcess(getpid(), monotonicSeconds() - start));
  receiver.stop();
  getloadavg(load, 3);
  std::printf(
      "%d cycles, %d connected and %d disconnected events, %d failed cycles; load average at the end %.2f "
      "%.2f %.2f\n",
      count, connected, disconnected, failures, load[0], load[1], load[2]);
  log.printGrowth(warmUp);
  return failures == 0 ? 0 : 1;
}
