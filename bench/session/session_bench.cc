// Wi-Fi figures between two session controllers (camera and receiver) in one process, with the real
// signalling and WebRTC services and the engine's test-pattern camera, over a veth pair inside a
// private network namespace.
//
//   session_bench [seconds-per-run [profile-id]]
//
// Each profile runs in a process of its own (so one run's engine state cannot colour the next).
// For 720p30 and 1080p30 it prints the time from startSender to "Live to receiver", the time to the
// receiver's first decoded frame, the median and 95th percentile of capture-to-decoded latency (the
// fake camera stamps its capture time into each picture), the delivered frame rate, and the CPU
// share of one core taken by the process (both sides together: they share one process).
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_services.h"
#include "tessaron/bench/figures.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/capture_stamp.h"
#include "tessaron/webrtc/media_devices.h"
#include "tessaron/webrtc/video_renderer.h"

using namespace tessaron;
using namespace tessaron::testing;
using tessaron::bench::cpuSeconds;
using tessaron::bench::monotonicSeconds;
using tessaron::bench::percentile;

namespace {

constexpr const char* kInside = "TESSARON_SESSION_BENCH_INSIDE";

void measure(const CameraQualityProfile& profile, double seconds) {
  webrtc::MediaDevices::useFakeDevices(true, webrtc::FakeCameraMode{profile.width, profile.height, profile.fps});
  ControllerHarness receiverSide;
  receiverSide.useRealMedia = true;
  ControllerHarness cameraSide;
  cameraSide.useRealMedia = true;
  auto& receiver = receiverSide.readyController();
  auto& camera = cameraSide.readyController();
  await(camera.setSendVideoEnabled(true));
  // The stored quality, which the code names: asking a running link for one does nothing before it starts.
  await(receiver.setQuality(profile.id));
  await(receiver.startReceiver(LinkTransport::wifi));
  if (!receiver.pairing()) {
    std::printf("%s: the receiver did not start: %s\n", profile.id.c_str(),
                receiver.status().errorCode.value_or("").c_str());
    return;
  }
  PairingInfo link = PairingInfo::parse(receiver.pairing()->uri());
  link.quality = profile.id;

  // Where the time to "Live to receiver" goes: each status the camera passes through, in order.
  std::vector<std::pair<std::string, double>> steps;
  double started = monotonicSeconds();
  ListenerSubscription stepsSeen(camera, [&] {
    if (steps.empty() || steps.back().first != camera.status().message) {
      steps.emplace_back(camera.status().message, monotonicSeconds() - started);
    }
  });
  camera.startSender(link).ignore();
  double live = 0, firstFrame = 0;
  runUntil(
      [&] {
        if (!live && camera.status().message == "Live to receiver") live = monotonicSeconds() - started;
        if (!firstFrame && receiver.remoteRenderer().framesReceived() > 0) firstFrame = monotonicSeconds() - started;
        return live && firstFrame;
      },
      std::chrono::seconds(20));

  // Let the start-up backlog drain before measuring the steady stream.
  runFor(std::chrono::seconds(2));
  std::vector<double> latencies;
  std::uint64_t framesAtStart = receiver.remoteRenderer().framesReceived();
  std::uint64_t lastSeen = framesAtStart;
  double cpuAtStart = cpuSeconds();
  double measureStart = monotonicSeconds();
  while (monotonicSeconds() - measureStart < seconds) {
    g_main_context_iteration(nullptr, FALSE);
    auto frames = receiver.remoteRenderer().framesReceived();
    if (frames != lastSeen) {
      lastSeen = frames;
      if (auto stamp = webrtc::readCaptureStamp(receiver.remoteRenderer().currentFrame())) {
        latencies.push_back((g_get_monotonic_time() - *stamp) / 1000.0);
      }
    } else {
      g_usleep(500);
    }
  }
  double elapsed = monotonicSeconds() - measureStart;
  double cpu = cpuSeconds() - cpuAtStart;
  std::printf(
      "%-8s live %6.0f ms | first frame %6.0f ms | latency median %5.1f ms p95 %5.1f ms (%zu samples) | "
      "%5.1f fps delivered of %d | CPU %5.1f %% of one core (both sides) | %dx%d received\n",
      profile.id.c_str(), live * 1000, firstFrame * 1000, percentile(latencies, 0.5), percentile(latencies, 0.95),
      latencies.size(), (lastSeen - framesAtStart) / elapsed, profile.fps, 100 * cpu / elapsed,
      static_cast<int>(receiver.videoWidth()), static_cast<int>(receiver.videoHeight()));
  std::printf("%-8s camera steps:", profile.id.c_str());
  for (const auto& [message, at] : steps) std::printf(" %s @%.0f ms;", message.c_str(), at * 1000);
  std::printf("\n");
  std::fflush(stdout);
  await(camera.stop());
  await(receiver.stop());
}

}  // namespace

std::string selfPath() {
  gchar* path = g_file_read_link("/proc/self/exe", nullptr);
  std::string result = path ? path : "";
  g_free(path);
  return result;
}

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  const std::string exe = selfPath();
  if (!std::getenv(kInside)) {
    // Again, inside a private network namespace of its own.
    g_setenv(kInside, "1", TRUE);
    std::vector<const char*> args{"unshare", geteuid() == 0 ? "--net" : "-rn", "--", exe.c_str()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", const_cast<char**>(args.data()));
    std::perror("unshare");
    return 1;
  }
  if (argc > 2) {
    ensureXvfb();
    measure(CameraQualityProfile::fromId(std::string(argv[2])), seconds);
    return 0;
  }
  bringLoopbackUp();
  addPrivateCable("ra", "rb", "10.98.0");
  const std::string duration = std::to_string(seconds);
  for (const char* id : {"720p30", "1080p30"}) {
    const char* args[] = {exe.c_str(), duration.c_str(), id, nullptr};
    gint status = 0;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(args), nullptr, G_SPAWN_CHILD_INHERITS_STDIN, nullptr, nullptr,
                      nullptr, nullptr, &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr)) {
      std::printf("%s: the run failed\n", id);
    }
  }
  return 0;
}
