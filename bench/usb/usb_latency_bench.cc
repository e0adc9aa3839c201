// USB video over loopback: the reference sender streams to the real receiver in this process.
// Prints, per profile, the capture-to-decoded latency (median and 95th percentile), the delivered
// frame rate, frames sent against frames decoded, and the receiver's CPU share.
//
//   usb_latency_bench [seconds per profile, default 10]
#include <gio/gio.h>
#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tessaron/bench/figures.h"
#include "tessaron/bench/process_usage.h"
#include "tessaron/engine/method_channel.h"
#include "tessaron/engine/texture_registry.h"
#include "tessaron/native/usb_video_receiver.h"
#include "tessaron/platform/future.h"
#include "tessaron/platform/process_runner.h"
#include "tessaron/testing/loopback_port.h"

namespace {

using tessaron::bench::cpuSeconds;
using tessaron::bench::percentile;
using tessaron::engine::ChannelRegistry;
using tessaron::engine::ChannelSide;
using tessaron::engine::MethodCall;
using tessaron::engine::MethodChannel;
using tessaron::engine::Value;
using tessaron::testing::freeLoopbackPort;

// The id goes to the sender as its --profile. The rate sets how many frames are asked for and how
// many are left out as warm-up, so it has to agree with the id.
struct Profile {
  const char* id;
  int fps;
};

// Times are in milliseconds. ok stays false when the sender fails, and the other figures are then
// not printed.
struct Result {
  long sent = 0;
  std::size_t decoded = 0;
  double medianMs = 0;
  double p95Ms = 0;
  double maxMs = 0;
  double receiverMedianMs = 0;
  double receiverP95Ms = 0;
  double deliveredFps = 0;
  double cpuPercent = 0;
  bool ok = false;
};

// Runs one profile from start to finish with a fresh receiver and port. The main context is turned
// by hand here, since nothing else in this program runs it while the sender works.
Result measure(const Profile& profile, int seconds) {
  ChannelRegistry channels;
  MethodChannel application(tessaron::usbvideo::kChannelName, ChannelSide::application, channels);
  bool disconnected = false;
  application.setMethodCallHandler([&](const MethodCall& call) {
    if (call.method == "disconnected") disconnected = true;
    return tessaron::Future<Value>::value(Value());
  });
  tessaron::usbvideo::UsbVideoReceiver receiver(channels, tessaron::engine::TextureRegistry::shared());
  // Guards timings, which the observer fills and the evaluation below reads. Both take this lock.
  std::mutex mutex;
  std::vector<tessaron::usbvideo::FrameTiming> timings;
  receiver.setFrameTimingObserver([&](const tessaron::usbvideo::FrameTiming& t) {
    std::lock_guard lock(mutex);
    timings.push_back(t);
  });
  const int port = freeLoopbackPort();
  // The sender is given the same port and token on its command line below, so these must be
  // changed together.
  receiver.start(port, "benchmarkbenchmarkbench0");

  const double cpuBefore = cpuSeconds();
  const gint64 wallBefore = g_get_monotonic_time();
  const long frames = static_cast<long>(profile.fps) * seconds;
  // The future completes through the main context, so the first loop below blocks in it until the
  // sender has exited. The second loop does not block, because it must also notice its 2 s limit
  // when no event comes.
  auto sender =
      tessaron::runProcess({TESSARON_USB_SENDER, "--port", std::to_string(port), "--token", "benchmarkbenchmarkbench0",
                            "--profile", profile.id, "--frames", std::to_string(frames), "--linger", "1"});
  while (!sender.isDone()) g_main_context_iteration(nullptr, TRUE);
  // The last pictures may still be in the decoder when the sender's "bye" arrives.
  const gint64 settle = g_get_monotonic_time() + 2'000'000;
  while (!disconnected && g_get_monotonic_time() < settle) g_main_context_iteration(nullptr, FALSE);
  // CPU and wall time cover the same stretch, from before the sender's start to the end of the
  // settling wait, and are read before stop() so that shutting down is not counted.
  const double cpu = cpuSeconds() - cpuBefore;
  const double wall = static_cast<double>(g_get_monotonic_time() - wallBefore) / 1e6;
  receiver.stop();

  Result result;
  const auto& process = sender.get();
  if (process.exitCode != 0) {
    std::fprintf(stderr, "%s: the sender failed (%d): %s\n", profile.id, process.exitCode,
                 process.standardError.c_str());
    return result;
  }
  // Parsing starts at the first "sent-frames", so output before it does not matter: "sent-frames
  // 300" sets sent to 300.
  std::sscanf(process.standardOutput.substr(process.standardOutput.find("sent-frames")).c_str(), "sent-frames %ld",
              &result.sent);
  std::lock_guard lock(mutex);
  result.decoded = timings.size();
  // The first second includes encoder and decoder start-up; it is not what a viewer sees later.
  std::vector<double> latencies;
  // The minimum keeps skip within the list. At 30 fps, 300 decoded pictures leave 270 to evaluate,
  // while 20 decoded pictures leave none.
  const std::size_t skip = std::min<std::size_t>(timings.size(), static_cast<std::size_t>(profile.fps));
  for (std::size_t i = skip; i < timings.size(); ++i) {
    // The cast keeps the subtraction signed. Stamps of 5000000 and 5018500 microseconds give 18.5
    // ms. The result is a latency only as long as both stamps come from the same clock.
    latencies.push_back(static_cast<double>(timings[i].decodedUs - static_cast<std::int64_t>(timings[i].captureUs)) /
                        1000.0);
  }
  std::vector<double> receiverLatencies;
  for (std::size_t i = skip; i < timings.size(); ++i) {
    // A picture without a positive arrival time is left out, so this list can be shorter than
    // latencies.
    if (timings[i].arrivedUs > 0) {
      receiverLatencies.push_back(static_cast<double>(timings[i].decodedUs - timings[i].arrivedUs) / 1000.0);
    }
  }
  result.receiverMedianMs = percentile(receiverLatencies, 0.5);
  result.receiverP95Ms = percentile(receiverLatencies, 0.95);
  result.medianMs = percentile(latencies, 0.5);
  result.p95Ms = percentile(latencies, 0.95);
  result.maxMs = percentile(latencies, 1.0);
  // A rate needs two pictures after the warm-up, as n pictures span n - 1 intervals. With 300
  // decoded and 30 skipped, 269 intervals over 8.97 s give 30.0 fps. Otherwise the rate stays 0.
  if (timings.size() > skip + 1) {
    const double span = static_cast<double>(timings.back().decodedUs - timings[skip].decodedUs) / 1e6;
    result.deliveredFps = static_cast<double>(timings.size() - skip - 1) / span;
  }
  // Measured against one core: 1.5 s of CPU in 12 s is 12.5 %, and several busy threads can exceed
  // 100 %.
  result.cpuPercent = 100.0 * cpu / wall;
  result.ok = true;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Removes GStreamer's own options from argv, so it has to run before argv[1] is read as the
  // duration.
  gst_init(&argc, &argv);
  // Two seconds is the least that leaves something to measure once the first second is skipped.
  // Text that is not a number counts as 0 and becomes 2 as well.
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  const Profile profiles[] = {{"720p30", 30}, {"1080p30", 30}, {"1080p60", 60}};
  std::printf("USB video over loopback, %d s per profile (receiver in this process; sender is a child)\n", seconds);
  double load[3] = {0, 0, 0};
  // getloadavg returns the number of samples it got, or -1, in which case the line is left out.
  if (getloadavg(load, 3) > 0)
    std::printf("load average before: %.2f (on %ld cores)\n", load[0], sysconf(_SC_NPROCESSORS_ONLN));
  std::printf(
      "capture->decoded: from the sender's capture to the decoded picture; arrival->decoded: the receiver's part\n");
  std::printf("%-8s %6s %8s %11s %9s %9s %14s %11s %8s %13s %12s\n", "profile", "sent", "decoded", "median ms",
              "p95 ms", "max ms", "recv median ms", "recv p95 ms", "fps", "receiver CPU", "RSS after");
  int failures = 0;
  std::printf("RSS at start: %.1f MiB\n", tessaron::bench::processUsage(getpid()).residentMiB);
  for (const auto& profile : profiles) {
    Result r = measure(profile, seconds);
    if (!r.ok) {
      // A failed profile does not stop the others. It only turns the exit status to 1.
      ++failures;
      continue;
    }
    // All profiles run in this one process, so the resident size also includes what earlier
    // profiles left allocated.
    std::printf("%-8s %6ld %8zu %11.1f %9.1f %9.1f %14.1f %11.1f %8.1f %12.1f%% %8.1f MiB\n", profile.id, r.sent,
                r.decoded, r.medianMs, r.p95Ms, r.maxMs, r.receiverMedianMs, r.receiverP95Ms, r.deliveredFps,
                r.cpuPercent, tessaron::bench::processUsage(getpid()).residentMiB);
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
