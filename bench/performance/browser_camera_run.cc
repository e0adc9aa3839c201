/*
 * Measures a camera page running in Chromium against the real receiver, with the browser in the
 * camera's network namespace. Once the stage is live, decoded pictures are logged from the track's
 * source and drawn ones from the view. The browser's own counters and its CPU time are read before
 * and after the measured span, and the differences go into the figures. Failures arrive as
 * exceptions and end up as the note of the report.
 */
#include "browser_camera_run.h"

#include <cstdio>
#include <memory>

#include "../../plugins/webrtc/src/track_source.h"
#include "chromium.h"
#include "frame_log.h"
#include "live_stage.h"
#include "measured_span.h"
#include "presentation/screens/receiver/video_display.h"
#include "run_figures.h"
#include "stamped_browser_camera.h"
#include "stamped_pictures.h"
#include "tessaron/bench/figures.h"
#include "tessaron/bench/process_usage.h"
#include "tessaron/engine/video_view.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/capture_stamp.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::bench {
namespace {

using nlohmann::json;

const json kPortraitPhone = {{"width", 390},
                             {"height", 844},
                             {"deviceScaleFactor", 1},
                             {"mobile", true},
                             {"screenOrientation", {{"type", "portraitPrimary"}, {"angle", 0}}}};

// Gives an empty string when the page has no status pill, so it can be used in an error text at
// any stage of loading.
std::string pageStatus(testing::Chromium& browser) {
  auto reading = browser.evaluate("document.querySelector('#status .pill-text')?.textContent ?? ''");
  return testing::await(reading, std::chrono::seconds(10)).get<std::string>();
}

}  // namespace

int runBrowserCamera(const CameraQualityProfile& quality, double seconds, const std::string& cameraNamespace,
                     const std::string& program) {
  drawVideoAsTheProgramDoes();
  testing::ensureXvfb();
  RunFigures figures;
  try {
    LiveStage live(program, cameraNamespace);
    if (!live.openReceiver(quality.id)) throw std::runtime_error("the receiver did not start");
    const std::optional<std::string> link = live.receiver().cameraPageLink();
    if (!link) throw std::runtime_error("no camera page: " + live.receiver().cameraPageProblem());
    std::unique_ptr<testing::Chromium> phone;
    {
      // The scope covers only the start of the browser: a child process keeps the network
      // namespace it was started in, while this thread goes on outside it.
      const testing::ScopedNetworkNamespace inside(cameraNamespace);
      // A user steps past the warning about the receiver's own certificate.
      phone = std::make_unique<testing::Chromium>(testing::Chromium::Devices::fake,
                                                  std::vector<std::string>{"--ignore-certificate-errors"});
    }
    testing::await(phone->openPage(*link, kPortraitPhone, stampedCameraScript()), std::chrono::seconds(60));
    stampOnThisClock(*phone);
    testing::await(phone->evaluate("document.querySelector('#start').click()", true), std::chrono::seconds(10));
    if (!live.waitUntilLive()) throw std::runtime_error("not live; the page says: " + pageStatus(*phone));
    figures.joinToFirstFrameMs = live.joinToFirstFrame() * 1000;

    FrameLog decoded;
    FrameLog drawn;
    webrtc::RTCVideoRenderer& renderer = live.receiver().remoteRenderer();
    // The stage's view draws what the screen shows.
    engine::VideoView& view = live.display().view();
    view.onFrameDrawn = [&](const engine::VideoFrame& frame) {
      // Pairs the capture time carried in the picture with the time of drawing, so both must be on
      // the same clock. Pictures without a readable stamp are left out.
      if (auto captured = webrtc::readCaptureStamp(frame)) drawn.add(*captured, g_get_monotonic_time());
    };
    std::shared_ptr<webrtc::TrackSource> source = renderer.srcObject()->getVideoTracks().front()->source();
    const int sink = source->addSink(
        [&](GstSample* sample) { logPicture(decoded, gst_sample_get_caps(sample), gst_sample_get_buffer(sample)); });
    testing::runFor(std::chrono::seconds(3));
    // These counters run from the start of the connection, so only the difference between two
    // readings describes the span.
    const json sentBefore = testing::await(phone->call("tessaronBenchSentVideo"), std::chrono::seconds(10));
    // The phone's share is the browser's and all its helpers'.
    const ProcessUsage phoneBefore = processTreeUsage(phone->processId());
    const double start = monotonicSeconds();
    // Passes 0 where the bare run gives its sender's process id: the browser is a whole tree of
    // processes, whose share is worked out below.
    measureSpan(figures, decoded, &drawn, 0, quality.fps, seconds,
                [](double s) { testing::runFor(std::chrono::milliseconds(static_cast<int>(s * 1000))); });
    const double elapsed = monotonicSeconds() - start;
    const ProcessUsage phoneAfter = processTreeUsage(phone->processId());
    // 100 stands for one full core: 3 CPU seconds over 20 s make 15 %, and several busy helpers
    // can go above 100.
    figures.senderCpuPercent = 100 * (phoneAfter.cpuSeconds - phoneBefore.cpuSeconds) / elapsed;
    figures.senderRssMiB = phoneAfter.residentMiB;
    const json sentAfter = testing::await(phone->call("tessaronBenchSentVideo"), std::chrono::seconds(10));
    auto sent = [&](const char* name) { return sentAfter[name].get<double>() - sentBefore[name].get<double>(); };
    const double frames = sent("framesEncoded");
    const double packets = sent("packetsSent");
    char note[512];
    // The totals are in seconds: 2.4 s of encoding over 600 frames is 4.0 ms each, and -1 shows
    // that nothing was counted. 5,000,000 bytes in 20 s are 2000 kbit/s.
    std::snprintf(
        note, sizeof note,
        "the page's getStats over the run: per frame %.1f ms encoding (%s), each packet %.1f ms in the "
        "pacer, video sent at %.0f kbit/s; the camera's CPU and memory are the phone browser's and all its helpers' "
        "(memory as "
        "proportional set size); join → first frame runs from the page's socket reaching the receiver",
        frames > 0 ? 1000 * sent("totalEncodeTime") / frames : -1.0, sentAfter["encoder"].get<std::string>().c_str(),
        packets > 0 ? 1000 * sent("totalPacketSendDelay") / packets : -1.0, 8 * sent("bytesSent") / elapsed / 1000);
    // Goes in front of a note already in the figures, so that one is kept.
    figures.note = note + (figures.note.empty() ? "" : "; " + figures.note);
    // Both hooks refer to the logs of this block, so they are taken off before the logs go away.
    source->removeSink(sink);
    view.onFrameDrawn = nullptr;
    phone.reset();
  } catch (const std::exception& e) {
    figures.note = e.what();
  }
  reportFigures(figures);
  // Judged by the frame rate and not by the note, because a good run fills the note too.
  return figures.fps > 0 ? 0 : 1;
}

}  // namespace tessaron::bench
