// CPU cost of drawing video with the renderer (Cairo), under a private Xvfb.
//
//   video_renderer_bench [frames]
//
// A 1080p BGRx picture is delivered to the renderer, shown "contain" in a 1280x720 window, one
// frame at a time: each is delivered, then the main loop turns until it has been drawn. Printed per
// frame: CPU of this process (GTK and Cairo) and of the X server, first with the widget not shown
// (the renderer's own copy of each frame), then drawn, then redraws of an unchanged frame.
#include <gst/video/video.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../../plugins/webrtc/src/track_source.h"
#include "tessaron/bench/figures.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/video_renderer.h"
#include "tessaron/webrtc/webrtc_plugin.h"

using namespace tessaron;
using namespace tessaron::webrtc;
using tessaron::bench::xvfbCpuSeconds;
using tessaron::testing::runFor;
using tessaron::testing::runUntil;

namespace {

// User plus system time over all threads of the process. Seconds and microseconds are summed
// apart: 1 s + 0 s with 500000 + 250000 µs gives 1.75.
double selfCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Milliseconds per step, not totals.
struct Cost {
  double self = 0;
  double server = 0;
  double wall = 0;
};

// Takes the counters before and after the whole loop and divides the differences by count, which
// evens out the coarse steps of CPU clocks. 0.6 s of CPU over 120 steps gives 5 ms. Count must be
// at least 1, which main() ensures. Time spent asleep in a step shows in wall only.
template <class F>
Cost measure(int count, F&& step) {
  const double self = selfCpuSeconds();
  const double server = xvfbCpuSeconds();
  const gint64 start = g_get_monotonic_time();
  for (int i = 0; i < count; ++i) step();
  Cost cost;
  cost.self = (selfCpuSeconds() - self) * 1000 / count;
  cost.server = (xvfbCpuSeconds() - server) * 1000 / count;
  cost.wall = (g_get_monotonic_time() - start) / 1000.0 / count;
  return cost;
}

void print(const char* path, const char* what, const Cost& cost) {
  std::printf("%-6s %-34s %7.2f ms CPU/frame (process %6.2f + Xvfb %6.2f), %6.2f ms wall\n", path, what,
              cost.self + cost.server, cost.self, cost.server, cost.wall);
}

// The caller owns the returned sample and must unref it. The sample holds its own references to
// buffer and caps, so the local ones are dropped here.
GstSample* makePicture(int width, int height) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRx, width, height);
  info.fps_n = 30;
  info.fps_d = 1;
  GstCaps* caps = gst_video_info_to_caps(&info);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  // Fills the picture with changing bytes instead of one flat colour. Byte 1 is 7, and the shift
  // alters the pattern every 4096 bytes: byte 4096 is 1 where it would otherwise be 0.
  for (gsize i = 0; i < map.size; ++i) map.data[i] = static_cast<guint8>((i * 7) ^ (i >> 12));
  gst_buffer_unmap(buffer, &map);
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  gst_buffer_unref(buffer);
  gst_caps_unref(caps);
  return sample;
}

// One renderer goes through all three measurements, and their order matters: the first needs the
// widget outside any window, the last needs a frame already drawn.
void run(int frames, GstSample* picture) {
  const char* name = "Cairo";
  auto source = std::make_shared<TrackSource>("video");
  auto stream = std::make_shared<MediaStream>("bench", true);
  stream->addTrack(std::make_shared<MediaStreamTrack>("bench-video", "video", "bench", source, false));
  RTCVideoRenderer renderer;
  tessaron::testing::await(renderer.initialize());
  renderer.setSrcObject(stream);

  // Not shown: the renderer only takes its copy of each frame.
  auto received = [&] { return renderer.framesReceived(); };
  print(name, "delivered, not shown", measure(frames, [&] {
          // Read before deliver(), so a frame that arrives at once still counts as new.
          const auto before = received();
          source->deliver(picture);
          runUntil([&] { return received() > before; }, std::chrono::seconds(5));
        }));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  gtk_container_add(GTK_CONTAINER(window), renderer.widget());
  int windowDraws = 0;
  // Connected after the default handler, so the count rises once the window's children have been
  // drawn. FALSE lets the signal carry on.
  g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                           ++*static_cast<int*>(data);
                           return FALSE;
                         }),
                         &windowDraws);
  gtk_widget_show_all(window);
  tessaron::testing::waitUntilDrawn(window);
  // A first frame is drawn outside the measurement, so one-time set-up costs stay out of the
  // averages, and the pause lets leftover redraws finish.
  source->deliver(picture);
  runUntil([&] { return renderer.framesDrawn() >= 1; }, std::chrono::seconds(5));
  runFor(std::chrono::milliseconds(200));

  print(name, "delivered and drawn (1080p)", measure(frames, [&] {
          const auto before = renderer.framesDrawn();
          source->deliver(picture);
          // A frame that never gets drawn would add a five second wait to the averages, so the
          // program ends instead of printing them.
          if (!runUntil([&] { return renderer.framesDrawn() > before; }, std::chrono::seconds(5))) {
            std::fprintf(stderr, "a frame was not drawn\n");
            std::exit(1);
          }
        }));
  print(name, "redrawn, same frame", measure(frames, [&] {
          // No new frame arrives in this part, so the wait goes by the window's draw signals and
          // not by the renderer's count of frames.
          const int before = windowDraws;
          gtk_widget_queue_draw(renderer.widget());
          runUntil([&] { return windowDraws > before; }, std::chrono::seconds(5));
        }));

  tessaron::testing::await(renderer.dispose());
  // The window has to go before this function returns, because its draw handler writes to the
  // local windowDraws through a pointer.
  gtk_widget_destroy(window);
  runFor(std::chrono::milliseconds(100));
}

}  // namespace

int main(int argc, char** argv) {
  // atoi() gives 0 for text that is not a number; the lower bound turns that and negative counts
  // into 1, which keeps the divisions in measure() valid.
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
  try {
    tessaron::testing::ensureXvfb();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  ensureMediaEngine();
  GstSample* picture = makePicture(1920, 1080);
  std::printf("%d frames of 1920x1080 BGRx, shown contain in 1280x720, low filter, under Xvfb\n", frames);
  run(frames, picture);
  // Gives up the reference from makePicture(), held until here because every delivery uses the
  // same sample.
  gst_sample_unref(picture);
  return 0;
}
