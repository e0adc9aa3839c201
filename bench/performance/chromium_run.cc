/*
 * Serves an endpoint for the camera program, starts that program in its namespace with a link to
 * it, and measures what Chromium receives. Two sources feed the figures: the pictures polled from
 * the page give the latencies and the first frame, while the difference of two getStats readings
 * gives frame rate, drops and the averages in the note. The browser, the endpoint and the picture
 * watch are set up before the camera starts, so that the first picture finds them ready. The
 * camera process is ended after the try block, whether the run succeeded or threw.
 */
#include "chromium_run.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>

#include "chromium_receiver_app.h"
#include "frame_log.h"
#include "page_clock.h"
#include "run_figures.h"
#include "shown_pictures.h"
#include "tessaron/bench/figures.h"
#include "tessaron/bench/process_usage.h"
#include "tessaron/testing/async_test.h"

namespace tessaron::bench {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// A figure absent from the stats counts as 0; one that is present but not a number throws, which
// ends the run with that error as its note.
double numberIn(const json& stats, const char* name) {
  return stats.is_object() && stats.contains(name) ? stats[name].get<double>() : 0;
}

}  // namespace

int runChromiumReceiving(const CameraQualityProfile& quality, double measured, const std::string& cameraNamespace,
                         const std::string& ownAddress, const std::string& program) {
  RunFigures figures;
  // Stays 0 until a camera has been started, which the cleanup at the end relies on.
  GPid camera = 0;
  try {
    testing::Chromium browser;
    testing::await(browser.openPage(testing::interopPageUrl()), seconds(60));
    // Video only: with sound, libwebrtc holds pictures back to play them in step with it, which
    // neither ours nor the baseline does.
    testing::ChromiumReceiver app(browser, "H264", ownAddress, false);
    testing::await(browser.call("watchPictures"), seconds(10));
    const double offsetUs = pageClockOffsetUs(browser, "pageNow");

    // Host, port and token are those of the endpoint above, so the camera joins it as it would a
    // receiver's link; for 720p30 the link ends in "&transport=wifi&quality=720p30".
    const std::string link = "tessaron://connect?host=" + ownAddress +
                             "&port=" + std::to_string(testing::ChromiumReceiver::kPort) +
                             "&token=" + testing::ChromiumReceiver::kToken + "&transport=wifi&quality=" + quality.id;
    const char* argv[] = {"ip",       "netns",      "exec", cameraNamespace.c_str(), program.c_str(),
                          "--camera", link.c_str(), nullptr};
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would detach the child and waitpid below could not
    // collect it. "ip netns exec" replaces itself with the program, so this pid is the camera's
    // own and processUsage needs no process tree.
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &camera,
                       nullptr)) {
      throw std::runtime_error("the camera did not start");
    }
    PictureLogs logs;
    const bool showing = testing::runUntil(
        [&] {
          takePictures(browser, offsetUs, logs);
          return logs.firstShownUs != 0;
        },
        seconds(40));
    if (!showing) throw std::runtime_error("Chromium showed no picture within 40 s");
    figures.joinToFirstFrameMs = static_cast<double>(logs.firstShownUs - app.joinedUs()) / 1000.0;
    testing::runFor(seconds(3));
    takePictures(browser, offsetUs, logs);

    // These counters run from the start of the connection, so this reading is subtracted from the
    // later one to leave out the join and the settling time.
    const json statsBefore = testing::await(browser.call("receiverStats"), seconds(10));
    const ProcessUsage cameraBefore = processUsage(camera);
    const ProcessUsage browserBefore = processTreeUsage(browser.processId());
    const double start = monotonicSeconds();
    logs.drawn.record(true);
    while (monotonicSeconds() < start + measured) {
      testing::runFor(seconds(1));
      takePictures(browser, offsetUs, logs);
    }
    logs.drawn.record(false);
    const double elapsed = monotonicSeconds() - start;
    const ProcessUsage cameraAfter = processUsage(camera);
    const ProcessUsage browserAfter = processTreeUsage(browser.processId());
    const json statsAfter = testing::await(browser.call("receiverStats"), seconds(10));

    auto delta = [&](const char* name) { return numberIn(statsAfter, name) - numberIn(statsBefore, name); };
    const double decodedFrames = delta("framesDecoded");
    figures.drawnMedianMs = logs.drawn.medianMs();
    figures.drawnP95Ms = logs.drawn.p95Ms();
    // From getStats rather than the page's pictures: framesDecoded going from 100 to 400 over 10 s
    // gives 30. If nothing was decoded this is 0 and the run returns 1.
    figures.fps = decodedFrames / elapsed;
    figures.framesLost = static_cast<long>(delta("framesDropped"));
    figures.senderCpuPercent = 100 * (cameraAfter.cpuSeconds - cameraBefore.cpuSeconds) / elapsed;
    figures.senderRssMiB = cameraAfter.residentMiB;
    figures.receiverCpuPercent = 100 * (browserAfter.cpuSeconds - browserBefore.cpuSeconds) / elapsed;
    figures.receiverRssMiB = browserAfter.residentMiB;
    // The totals are in seconds, so 6 s of totalProcessingDelay over 300 frames becomes 20 ms per
    // frame. An average with nothing to divide by is given as -1.
    char note[640];
    std::snprintf(note, sizeof note,
                  "getStats over the run at %.0fx%.0f: per frame %.1f ms from its first packet to decoded "
                  "(totalProcessingDelay), %.1f ms of it decoding, %.1f ms in the jitter buffer; %.0f packets lost. "
                  "The page sees pictures only when shown, so capture → decoded has no per-picture figure and join → "
                  "first frame counts to the first picture shown; the "
                  "receiver's CPU and memory are the browser's and all its helpers' (memory as proportional set "
                  "size)",
                  numberIn(statsAfter, "width"), numberIn(statsAfter, "height"),
                  decodedFrames > 0 ? 1000 * delta("totalProcessingDelay") / decodedFrames : -1.0,
                  decodedFrames > 0 ? 1000 * delta("totalDecodeTime") / decodedFrames : -1.0,
                  delta("jitterBufferEmittedCount") > 0
                      ? 1000 * delta("jitterBufferDelay") / delta("jitterBufferEmittedCount")
                      : -1.0,
                  delta("packetsLost"));
    figures.note = note;
  } catch (const std::exception& e) {
    figures.note = e.what();
  }
  // The check matters because kill() with pid 0 would signal this process's whole group. The wait
  // then collects the killed child so that no zombie remains.
  if (camera > 0) {
    kill(camera, SIGKILL);
    waitpid(camera, nullptr, 0);
  }
  reportFigures(figures);
  return figures.fps > 0 ? 0 : 1;
}

}  // namespace tessaron::bench
