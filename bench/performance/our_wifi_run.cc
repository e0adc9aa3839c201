/*
 * Brings up a live session in a window, hooks one log to the decoder's output and one to the
 * view's drawing, and has measureSpan record both. The display and window manager are set up
 * before the stage that needs them. A session that does not go live still reports a line of
 * figures, with the receiver's message as its note.
 */
#include "our_wifi_run.h"

#include "../../plugins/webrtc/src/track_source.h"
#include "frame_log.h"
#include "live_stage.h"
#include "measured_span.h"
#include "presentation/screens/receiver/video_display.h"
#include "run_figures.h"
#include "stamped_pictures.h"
#include "tessaron/engine/video_view.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/capture_stamp.h"
#include "tessaron/webrtc/video_renderer.h"
#include "window_manager.h"

namespace tessaron::bench {

int runOurWifi(const CameraQualityProfile& quality, double seconds, const std::string& cameraNamespace,
               const std::string& program, bool paintOnArrival) {
  drawVideoAsTheProgramDoes();
  testing::ensureXvfb();
  ensureWindowManager();
  RunFigures figures;
  LiveStage live(program, cameraNamespace);
  if (!live.start(quality.id)) {
    figures.note = "not live: " + live.receiver().status().message;
    reportFigures(figures);
    return 1;
  }
  figures.joinToFirstFrameMs = live.joinToFirstFrame() * 1000;
  FrameLog decoded;
  FrameLog drawn;
  webrtc::RTCVideoRenderer& renderer = live.receiver().remoteRenderer();
  // The stage's view draws what the screen shows.
  engine::VideoView& view = live.display().view();
  view.setPaintOnArrival(paintOnArrival);
  view.onFrameDrawn = [&](const engine::VideoFrame& frame) {
    // A drawn picture whose stamp cannot be read is left out of the drawn latencies.
    if (auto captured = webrtc::readCaptureStamp(frame)) drawn.add(*captured, g_get_monotonic_time());
  };
  // The decoder's output, before the picture is converted for the view.
  std::shared_ptr<webrtc::TrackSource> source = renderer.srcObject()->getVideoTracks().front()->source();
  const int sink = source->addSink(
      [&](GstSample* sample) { logPicture(decoded, gst_sample_get_caps(sample), gst_sample_get_buffer(sample)); });
  // Both hooks are already active here, but the logs ignore pictures until measureSpan turns
  // recording on.
  testing::runFor(std::chrono::seconds(3));

  measureSpan(figures, decoded, &drawn, live.cameraProcess(), quality.fps, seconds,
              [](double s) { testing::runFor(std::chrono::milliseconds(static_cast<int>(s * 1000))); });
  // The callbacks refer to the logs, which are destroyed before the stage because they were
  // declared after it, so both are detached first.
  source->removeSink(sink);
  view.onFrameDrawn = nullptr;
  reportFigures(figures);
  return 0;
}

}  // namespace tessaron::bench
