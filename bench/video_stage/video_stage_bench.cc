// Frames drawn against frames received, and the receiver's CPU, for the receiver's video display
// showing a live Wi-Fi stream in a real window under a private Xvfb.
//
//   video_stage_bench [seconds-per-run]
//
// Needs root (as CI): two network namespaces joined by a veth pair. The camera (a camera-role
// controller streaming the engine's test pattern, H.264) runs in one, the receiver in the other,
// each in a process of its own, so the receiver's figures are its own: decoding, the conversion for
// drawing, and drawing. Each run (quality x view) is a fresh receiver process. Printed per run: the
// frames received and drawn per second, the share drawn, the receiver's CPU share of one core and
// its CPU time per received frame, and the Xvfb server's share (the X side of putting the window's
// pixels on the screen; a real X server with a GPU does that part differently).
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "live_stage.h"
#include "presentation/screens/receiver/video_display.h"
#include "tessaron/bench/figures.h"
#include "tessaron/bench/this_program.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/video_renderer.h"

using namespace tessaron;
using tessaron::bench::cpuSeconds;
using tessaron::bench::monotonicSeconds;
using tessaron::bench::xvfbCpuSeconds;

namespace {

// One run, in the receiver's namespace: prints one line of figures.
int measure(const std::string& quality, const std::string& view, double seconds, const std::string& cameraNamespace) {
  bench::LiveStage live(bench::thisProgram(), cameraNamespace);
  if (!live.start(quality)) return 1;
  SessionController& receiver = live.receiver();
  if (view == "fill") tessaron::testing::await(receiver.setCropMode(tessaron::CropMode::fill));
  if (view == "clean") receiver.setCleanPreview(true);
  // Let the start-up backlog and the view change settle before measuring the steady stream.
  tessaron::testing::runFor(std::chrono::seconds(3));

  webrtc::RTCVideoRenderer& renderer = receiver.remoteRenderer();
  const std::uint64_t received0 = renderer.framesReceived();
  const std::uint64_t drawn0 = live.display().framesDrawn();
  const double cpu0 = cpuSeconds();
  const double server0 = xvfbCpuSeconds();
  const double start = monotonicSeconds();
  tessaron::testing::runFor(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  const double elapsed = monotonicSeconds() - start;
  const double received = static_cast<double>(renderer.framesReceived() - received0);
  const double drawn = static_cast<double>(live.display().framesDrawn() - drawn0);
  const double cpu = cpuSeconds() - cpu0;
  const double server = xvfbCpuSeconds() - server0;
  std::printf(
      "%-8s %-6s %4dx%-5d | received %5.1f fps | drawn %5.1f fps (%5.1f %%) | receiver CPU %5.1f %% "
      "(%5.2f ms/frame) | Xvfb %5.1f %%\n",
      quality.c_str(), view.c_str(), static_cast<int>(receiver.videoWidth()), static_cast<int>(receiver.videoHeight()),
      received / elapsed, drawn / elapsed, received > 0 ? 100 * drawn / received : 0.0, 100 * cpu / elapsed,
      received > 0 ? 1000 * cpu / received : 0.0, 100 * server / elapsed);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--camera") return bench::runCamera(argv[2]);
  if (argc == 6 && std::string(argv[1]) == "--receiver") {
    tessaron::testing::ensureXvfb();
    return measure(argv[2], argv[3], std::atof(argv[4]), argv[5]);
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  if (geteuid() != 0) {
    std::fprintf(stderr, "video_stage_bench needs root for its two network namespaces.\n");
    return 2;
  }
  tessaron::testing::VethPair link;
  const std::string duration = std::to_string(seconds);
  for (const char* quality : {"720p30", "1080p30", "1080p60"}) {
    for (const char* view : {"fit", "fill", "clean"}) {
      std::vector<std::string> command =
          link.commandIn(tessaron::testing::VethPair::Side::A,
                         {bench::thisProgram(), "--receiver", quality, view, duration, link.namespaceB()});
      std::vector<const char*> argvIn;
      for (const auto& part : command) argvIn.push_back(part.c_str());
      argvIn.push_back(nullptr);
      gint status = 0;
      if (!g_spawn_sync(nullptr, const_cast<gchar**>(argvIn.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                        nullptr, nullptr, &status, nullptr) ||
          !g_spawn_check_wait_status(status, nullptr)) {
        std::printf("%-8s %-6s the run failed\n", quality, view);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
