/*
 * Measures video sent over loopback TCP and prints the figures, either through the real receiver
 * and video view or through a bare GStreamer pipeline. Both runs set up the receiving side first,
 * note the time, start the sender as a separate process and let measureFromJoin wait for a picture
 * and measure. The sender is then killed and reaped before the receiving side is taken down. The
 * frame logs and the first decoded time are locals filled from callbacks, so those callbacks must
 * have ended before the run returns.
 */
#include "usb_runs.h"

#include <gst/gst.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "frame_log.h"
#include "live_stage.h"
#include "measured_span.h"
#include "reference_profiles.h"
#include "run_figures.h"
#include "stamped_pictures.h"
#include "tessaron/engine/method_channel.h"
#include "tessaron/engine/texture_registry.h"
#include "tessaron/engine/video_view.h"
#include "tessaron/native/usb_video_receiver.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/loopback_port.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/capture_stamp.h"
#include "tessaron/webrtc/decode_chain.h"
#include "window_manager.h"

namespace tessaron::bench {
namespace {

constexpr const char* kToken = "benchmarkbenchmarkbench0";

// Waits on the main loop for the first picture, lets the stream settle, and measures.
void measureFromJoin(RunFigures& figures, const std::atomic<std::int64_t>& firstDecodedUs, std::int64_t joinedUs,
                     FrameLog& decoded, FrameLog& drawn, pid_t sender, const CameraQualityProfile& quality,
                     double seconds) {
  // Zero stands for no picture yet. On a timeout joinToFirstFrameMs stays at -1, which the callers
  // turn into exit status 1.
  if (!testing::runUntil([&] { return firstDecodedUs != 0; }, std::chrono::seconds(30))) {
    figures.note = "no picture within 30 s";
    return;
  }
  // Microseconds to milliseconds: a first picture 250000 µs after joining gives 250.0.
  figures.joinToFirstFrameMs = static_cast<double>(firstDecodedUs - joinedUs) / 1000.0;
  testing::runFor(std::chrono::seconds(3));
  measureSpan(figures, decoded, &drawn, sender, quality.fps, seconds,
              [](double s) { testing::runFor(std::chrono::milliseconds(static_cast<int>(s * 1000))); });
}

}  // namespace

int runOurUsb(const CameraQualityProfile& quality, double seconds, const std::string& senderProgram,
              bool paintOnArrival) {
  drawVideoAsTheProgramDoes();
  testing::ensureXvfb();
  ensureWindowManager();
  gst_init(nullptr, nullptr);
  RunFigures figures;
  // The receiver screen's video view, in a window of the stage's size.
  engine::VideoView view;
  view.setPaintOnArrival(paintOnArrival);
  FrameLog drawn;
  // A frame whose stamp cannot be read is left out of the drawn log, not counted as unreadable.
  view.onFrameDrawn = [&](const engine::VideoFrame& frame) {
    if (auto captured = webrtc::readCaptureStamp(frame)) drawn.add(*captured, g_get_monotonic_time());
  };
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1232, 672);
  gtk_container_add(GTK_CONTAINER(window), view.widget());
  gtk_widget_show_all(window);
  // Waiting here, before the sender starts, keeps the opening of the window out of the join time.
  testing::waitUntilDrawn(window);
  engine::ChannelRegistry channels;
  engine::MethodChannel application(usbvideo::kChannelName, engine::ChannelSide::application, channels);
  // A "connected" call with an integer textureId points the view at that texture; one without it
  // leaves the view as it was. Every call is answered with an empty value.
  application.setMethodCallHandler([&](const engine::MethodCall& call) {
    if (call.method == "connected") {
      if (const auto* arguments = call.arguments.getIf<engine::ValueMap>()) {
        if (auto id = arguments->find("textureId"); id != arguments->end()) {
          if (const auto* value = id->second.getIf<std::int64_t>()) {
            view.setSource(engine::TextureRegistry::shared().find(*value));
          }
        }
      }
    }
    return Future<engine::Value>::value(engine::Value());
  });
  usbvideo::UsbVideoReceiver receiver(channels, engine::TextureRegistry::shared());
  FrameLog decoded;
  std::atomic<std::int64_t> firstDecodedUs{0};
  receiver.setFrameTimingObserver([&](const usbvideo::FrameTiming& t) {
    std::int64_t none = 0;
    // The exchange succeeds only while the value is still 0, so decoded times of 700 and then 733
    // leave 700. A failed exchange overwrites none, which is why it is a fresh local in each call.
    firstDecodedUs.compare_exchange_strong(none, t.decodedUs);
    decoded.add(static_cast<std::int64_t>(t.captureUs), t.decodedUs);
  });
  const int port = testing::freeLoopbackPort();
  receiver.start(port, kToken);
  // The same head start as the bare pipeline's server: the program listens from the moment USB is
  // chosen, long before a phone arrives.
  testing::runFor(std::chrono::milliseconds(200));
  const std::string portText = std::to_string(port);
  // The extra 30 s leave room for start-up and the 3 s of settling, so the sender does not stop by
  // itself mid-measurement. For 10 s the argument reads 40.000000.
  const std::string duration = std::to_string(seconds + 30);
  const char* argv[] = {senderProgram.c_str(), "--port",     portText.c_str(), "--token", kToken, "--profile",
                        quality.id.c_str(),    "--duration", duration.c_str(), "--stamp", nullptr};
  GPid sender = 0;
  // Joining is the sender's start: it connects, proves the token and streams at once.
  const std::int64_t joinedUs = g_get_monotonic_time();
  // The flag leaves the child for waitpid below to collect. The PATH is not searched, so
  // senderProgram has to be a path to the program.
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &sender,
                     nullptr)) {
    figures.note = "the reference sender did not start";
    reportFigures(figures);
    return 1;
  }
  measureFromJoin(figures, firstDecodedUs, joinedUs, decoded, drawn, sender, quality, seconds);
  kill(sender, SIGKILL);
  waitpid(sender, nullptr, 0);
  receiver.stop();
  // The callback refers to drawn, which is declared after view and so destroyed before it;
  // clearing it keeps a late draw from touching a dead log.
  view.onFrameDrawn = nullptr;
  gtk_widget_destroy(window);
  reportFigures(figures);
  return figures.joinToFirstFrameMs < 0 ? 1 : 0;
}

int runBareUsbSender(const CameraQualityProfile& quality, int port) {
  gst_init(nullptr, nullptr);
  // A key frame comes at least every two seconds, for example every 60 frames at 30 frames/s. The
  // gdppay here pairs with the gdpdepay in runBareUsb, so the two must change together.
  const std::string description =
      "videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=" + std::to_string(quality.width) +
      ",height=" + std::to_string(quality.height) + ",framerate=" + std::to_string(quality.fps) +
      "/1 ! identity name=stamp ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=" +
      std::to_string(quality.fps * 2) + " bitrate=" + std::to_string(usbvideo::referenceProfile(quality.id)->kbps) +
      " ! video/x-h264,profile=constrained-baseline ! h264parse config-interval=-1"
      " ! video/x-h264,stream-format=byte-stream,alignment=au ! gdppay ! tcpclientsink host=127.0.0.1 port=" +
      std::to_string(port) + " sync=false";
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (!pipeline) return 3;
  GstElement* stamp = gst_bin_get_by_name(GST_BIN(pipeline), "stamp");
  // The stamp goes on ahead of x264enc, so encoding time counts in the capture to decoded figures.
  webrtc::stampPicturesLeaving(stamp);
  gst_object_unref(stamp);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // GStreamer streams on its own threads, so this one only keeps the process alive until
  // runBareUsb kills it. The loop is needed because pause returns after a handled signal.
  for (;;) pause();
}

int runBareUsb(const CameraQualityProfile& quality, double seconds, const std::string& program) {
  const int port = testing::freeLoopbackPort();
  testing::ensureXvfb();
  ensureWindowManager();
  gst_init(nullptr, nullptr);
  RunFigures figures;
  GstElement* pipeline = gst_pipeline_new("bare-usb");
  GstElement* source = gst_element_factory_make("tcpserversrc", nullptr);
  g_object_set(source, "host", "127.0.0.1", "port", port, nullptr);
  // GDP keeps each picture's buffer whole over TCP, as the USB protocol's framing does; a bare
  // byte-stream would make the parser wait for the next picture to find where one ends.
  GstElement* decode = webrtc::makeDecodeBin(webrtc::EncodedMedia::kH264, "gdpdepay");
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* sink = gst_element_factory_make("ximagesink", nullptr);
  // With sync off a picture is drawn on arrival instead of at its timestamp, and with qos off the
  // sink does not ask the elements before it to drop late ones.
  g_object_set(sink, "sync", FALSE, "qos", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, decode, convert, sink, nullptr);
  gst_element_link_many(source, decode, convert, sink, nullptr);
  FrameLog decoded;
  FrameLog drawn;
  std::atomic<std::int64_t> firstDecodedUs{0};
  GstPad* decodedPad = gst_element_get_static_pad(decode, "src");
  logPicturesPassing(decodedPad, decoded);
  // This second probe notes the first buffer whether or not its stamp can be read, so unreadable
  // stamps are not mistaken for no picture at all.
  gst_pad_add_probe(
      decodedPad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        std::int64_t none = 0;
        static_cast<std::atomic<std::int64_t>*>(data)->compare_exchange_strong(none, g_get_monotonic_time());
        return GST_PAD_PROBE_OK;
      },
      &firstDecodedUs, nullptr);
  gst_object_unref(decodedPad);
  // Done before the pipeline plays, so that the first picture already goes through the wrapper.
  logPicturesRenderedBy(sink, drawn);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // The server listens once the pipeline is playing; then the sender may connect.
  testing::runFor(std::chrono::milliseconds(200));
  // Started as a program of its own, as ours is, so joining counts its start-up too.
  const std::int64_t joinedUs = g_get_monotonic_time();
  const std::string portText = std::to_string(port);
  const char* argv[] = {program.c_str(), "--usb-sender", quality.id.c_str(), portText.c_str(), nullptr};
  GPid sender = 0;
  // The setup function runs in the child before the program is loaded. It has the kernel kill the
  // sender if this process dies, since the sender would otherwise wait in its pause loop for ever.
  if (!g_spawn_async(
          nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
          [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, &sender, nullptr)) {
    figures.note = "the sender did not start";
  }
  // After a failed start sender is still 0, and kill with 0 would signal this whole process group.
  // The figures then stay at -1, and the run still cleans up, reports its note and returns 1.
  if (sender > 0) {
    measureFromJoin(figures, firstDecodedUs, joinedUs, decoded, drawn, sender, quality, seconds);
    kill(sender, SIGKILL);
    waitpid(sender, nullptr, 0);
  }
  // Going to NULL stops the streaming threads while the logs and firstDecodedUs, which the probes
  // point to, still exist. It must also come before the last reference is dropped.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  reportFigures(figures);
  return figures.joinToFirstFrameMs < 0 ? 1 : 0;
}

}  // namespace tessaron::bench
