// The video renderer in a real window under Xvfb, on both drawing paths: Cairo (what the product
// uses, the engine switch turns the GPU renderer off) and OpenGL (Xvfb offers GLX through Mesa's
// llvmpipe).
#include "tessaron/webrtc/video_renderer.h"

#include <epoxy/gl.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "tessaron/engine/switches.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/capture_stamp.h"
#include "tessaron/webrtc/media_devices.h"
#include "tessaron/webrtc/webrtc_plugin.h"
#include "track_source.h"
#include "video_painting.h"

namespace tessaron::testing {
namespace {

using engine::ValueMap;
using engine::VideoFit;
using webrtc::MediaDevices;
using webrtc::RTCVideoRenderer;
using webrtc::VideoFilterQuality;

// A picture with an 8 x 4 grid of distinct colours, delivered by a source the test drives.
class PatternSource {
 public:
  static constexpr int kColumns = 8;
  static constexpr int kRows = 4;

  PatternSource(int width, int height) : width_(width), height_(height) {
    webrtc::ensureMediaEngine();
    source_ = std::make_shared<webrtc::TrackSource>("video");
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRx, width, height);
    info.fps_n = 30;
    info.fps_d = 1;
    GstCaps* caps = gst_video_info_to_caps(&info);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned rgb = colourAt(x * kColumns / width, y * kRows / height);
        std::uint8_t* pixel = map.data + y * stride + x * 4;
        pixel[0] = rgb & 0xff;
        pixel[1] = (rgb >> 8) & 0xff;
        pixel[2] = (rgb >> 16) & 0xff;
        pixel[3] = 0xff;
      }
    }
    gst_buffer_unmap(buffer, &map);
    sample_ = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_buffer_unref(buffer);
    gst_caps_unref(caps);
    stream_ = std::make_shared<webrtc::MediaStream>("pattern", true);
    stream_->addTrack(std::make_shared<webrtc::MediaStreamTrack>("pattern-video", "video", "pattern", source_, false));
  }

  ~PatternSource() {
    stop();
    gst_sample_unref(sample_);
  }

  // 0xRRGGBB of a grid cell; neighbours differ by at least 40 in some channel.
  static unsigned colourAt(int column, int row) {
    const unsigned red = 20 + 30 * column;
    const unsigned green = 30 + 60 * row;
    const unsigned blue = 240 - 25 * column - 10 * row;
    return red << 16 | green << 8 | blue;
  }

  int width() const { return width_; }
  int height() const { return height_; }
  std::shared_ptr<webrtc::MediaStream> stream() const { return stream_; }
  void deliver() { source_->deliver(sample_); }

  // Delivers a frame about 30 times a second (each one a new frame for the renderer).
  void start() {
    if (!timer_) {
      timer_ = g_timeout_add(
          33,
          +[](gpointer data) -> gboolean {
            static_cast<PatternSource*>(data)->deliver();
            return G_SOURCE_CONTINUE;
          },
          this);
    }
  }
  void stop() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
  }

 private:
  int width_;
  int height_;
  std::shared_ptr<webrtc::TrackSource> source_;
  std::shared_ptr<webrtc::MediaStream> stream_;
  GstSample* sample_ = nullptr;
  guint timer_ = 0;
};

int channelDistance(unsigned a, unsigned b) {
  int worst = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
  }
  return worst;
}

// Counts OpenGL renders of every GtkGLArea while it lives: the GPU path renders, the Cairo path
// (and the fallback) never does.
class RenderCounter {
 public:
  RenderCounter() {
    g_type_class_unref(g_type_class_ref(GTK_TYPE_GL_AREA));
    signal_ = g_signal_lookup("render", GTK_TYPE_GL_AREA);
    hook_ = g_signal_add_emission_hook(
        signal_, 0,
        +[](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
          ++*static_cast<int*>(data);
          return TRUE;
        },
        &count_, nullptr);
  }
  ~RenderCounter() { g_signal_remove_emission_hook(signal_, hook_); }
  int count() const { return count_; }

 private:
  guint signal_ = 0;
  gulong hook_ = 0;
  int count_ = 0;
};

GtkWidget* windowAt(int x, int y, int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_move(GTK_WINDOW(window), x, y);
  return window;
}

// The frame pixel a window pixel should show, reckoned here from the framing rules (contain: the
// whole frame, letterboxed; cover: filled and cropped; both centred; turned clockwise by quarter
// turns, then mirrored as the viewer sees it), or false on the background.
bool expectedCell(const PatternSource& pattern, int areaWidth, int areaHeight, VideoFit fit, bool mirror, int turns,
                  int px, int py, int* column, int* row) {
  double turnedWidth = turns % 2 ? pattern.height() : pattern.width();
  double turnedHeight = turns % 2 ? pattern.width() : pattern.height();
  const double sx = areaWidth / turnedWidth;
  const double sy = areaHeight / turnedHeight;
  const double scale = fit == VideoFit::cover ? std::max(sx, sy) : std::min(sx, sy);
  const double left = (areaWidth - turnedWidth * scale) / 2;
  const double top = (areaHeight - turnedHeight * scale) / 2;
  double u = (px + 0.5 - left) / scale;
  double v = (py + 0.5 - top) / scale;
  if (u < 0 || v < 0 || u >= turnedWidth || v >= turnedHeight) return false;
  if (mirror) u = turnedWidth - u;
  // Undo each clockwise quarter turn: the turned point (x, y) came from (y, width - x).
  for (int i = 0; i < turns; ++i) {
    const double x = u;
    u = v;
    v = turnedWidth - x;
    std::swap(turnedWidth, turnedHeight);
  }
  *column = std::min(static_cast<int>(u), pattern.width() - 1) * PatternSource::kColumns / pattern.width();
  *row = std::min(static_cast<int>(v), pattern.height() - 1) * PatternSource::kRows / pattern.height();
  return true;
}

// Checks the centre of every visible grid cell, and that letterbox bars show the background.
// Returns how many points were checked.
int expectPattern(GdkPixbuf* shot, const PatternSource& pattern, VideoFit fit, bool mirror, unsigned background,
                  int turns = 0) {
  const int width = gdk_pixbuf_get_width(shot);
  const int height = gdk_pixbuf_get_height(shot);
  int checked = 0;
  for (int y = 2; y < height - 2; y += 4) {
    for (int x = 2; x < width - 2; x += 4) {
      int column = 0;
      int row = 0;
      int c0 = -1, r0 = -1, c1 = -1, r1 = -1;
      const bool inside = expectedCell(pattern, width, height, fit, mirror, turns, x, y, &column, &row);
      // Skip pixels near a cell edge or the picture's edge, where filters may round either way.
      const bool nearEdge =
          expectedCell(pattern, width, height, fit, mirror, turns, x - 2, y - 2, &c0, &r0) != inside ||
          expectedCell(pattern, width, height, fit, mirror, turns, x + 2, y + 2, &c1, &r1) != inside ||
          (inside && (c0 != column || r0 != row || c1 != column || r1 != row));
      if (nearEdge) continue;
      const unsigned want = inside ? PatternSource::colourAt(column, row) : background;
      const unsigned got = pixelAt(shot, x, y);
      EXPECT_LE(channelDistance(got, want), 12)
          << "at " << x << "," << y << " got " << std::hex << got << " want " << want << std::dec;
      if (channelDistance(got, want) > 12) return checked;
      ++checked;
    }
  }
  return checked;
}

class VideoRendererTest : public XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    MediaDevices::useFakeDevices(true, {1920, 1080, 30});
  }
  void TearDown() override { webrtc::overrideGpuVideoRendererAllowed(std::nullopt); }

  std::shared_ptr<webrtc::MediaStream> openFakeCamera(int width, int height) {
    return await(MediaDevices::getUserMedia(
        ValueMap{{"audio", false}, {"video", ValueMap{{"width", width}, {"height", height}, {"frameRate", 30}}}}));
  }

  // What the window shows where the renderer draws nothing.
  unsigned windowBackground(int x, int y) {
    GtkWidget* window = windowAt(x, y, 64, 64);
    gtk_widget_show_all(window);
    EXPECT_TRUE(waitUntilDrawn(window));
    runFor(std::chrono::milliseconds(100));
    GdkPixbuf* shot = captureScreen(window);
    const unsigned colour = pixelAt(shot, 32, 32);
    g_object_unref(shot);
    gtk_widget_destroy(window);
    return colour;
  }
};

enum class DrawPath { kCairo, kGpu };

class VideoRendererPathTest : public VideoRendererTest, public ::testing::WithParamInterface<DrawPath> {
 protected:
  void SetUp() override {
    VideoRendererTest::SetUp();
    webrtc::overrideGpuVideoRendererAllowed(GetParam() == DrawPath::kGpu);
  }

  // The renderer drew with the path under test: a GL area that rendered, or a plain drawing area.
  void expectPathUsed(const RTCVideoRenderer& renderer, const RenderCounter& renders) {
    if (GetParam() == DrawPath::kGpu) {
      EXPECT_TRUE(GTK_IS_GL_AREA(renderer.widget()));
      EXPECT_GT(renders.count(), 0) << "the GL area never rendered (fell back to Cairo?)";
    } else {
      EXPECT_FALSE(GTK_IS_GL_AREA(renderer.widget()));
      EXPECT_EQ(renders.count(), 0);
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, VideoRendererPathTest, ::testing::Values(DrawPath::kCairo, DrawPath::kGpu),
                         [](const auto& info) { return info.param == DrawPath::kGpu ? "Gpu" : "Cairo"; });

TEST_P(VideoRendererPathTest, DrawsTheStreamAndReportsItsSize) {
  RenderCounter renders;
  RTCVideoRenderer renderer;
  await(renderer.initialize());
  int resized = 0;
  renderer.onResize = [&] { ++resized; };
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 360);
  gtk_container_add(GTK_CONTAINER(window), renderer.widget());
  gtk_widget_show_all(window);
  ASSERT_TRUE(waitUntilDrawn(window));

  std::uint64_t reportedDrawn = 0;
  std::optional<std::int64_t> lastStamp;
  renderer.onFrameDrawn = [&](const engine::VideoFrame& frame) {
    ++reportedDrawn;
    lastStamp = webrtc::readCaptureStamp(frame);
  };
  auto stream = openFakeCamera(1280, 720);
  renderer.setSrcObject(stream);
  ASSERT_TRUE(runUntil([&] { return renderer.framesDrawn() >= 10; }, std::chrono::seconds(10)));
  // Each drawn picture is reported once, and it is the camera's (its capture time is readable).
  EXPECT_EQ(reportedDrawn, renderer.framesDrawn());
  ASSERT_TRUE(lastStamp.has_value());
  EXPECT_LE(*lastStamp, g_get_monotonic_time());
  EXPECT_GT(*lastStamp, g_get_monotonic_time() - 10'000'000);
  EXPECT_EQ(renderer.videoWidth(), 1280);
  EXPECT_EQ(renderer.videoHeight(), 720);
  EXPECT_EQ(renderer.rotation(), 0);
  EXPECT_GE(resized, 1);
  expectPathUsed(renderer, renders);
  // The window shows the test pattern, not the black of an empty view.
  runFor(std::chrono::milliseconds(200));
  saveScreenshot(window, GetParam() == DrawPath::kGpu ? "webrtc-renderer-gpu" : "webrtc-renderer");
  GdkPixbuf* screen = captureScreen(window);
  ASSERT_NE(screen, nullptr);
  int lit = 0;
  const int width = gdk_pixbuf_get_width(screen);
  const int height = gdk_pixbuf_get_height(screen);
  for (int y = height / 4; y < height; y += height / 4) {
    for (int x = width / 8; x < width; x += width / 8) lit += pixelAt(screen, x, y) != 0x000000u;
  }
  EXPECT_GT(lit, 10) << "the window is " << width << "x" << height;
  g_object_unref(screen);

  renderer.setSrcObject(nullptr);
  EXPECT_EQ(renderer.videoWidth(), 0);
  await(renderer.dispose());
  await(stream->dispose());
  gtk_widget_destroy(window);
}

TEST_P(VideoRendererPathTest, MovingTheWidgetToAnotherParentKeepsThePictureFlowing) {
  RenderCounter renders;
  RTCVideoRenderer renderer;
  await(renderer.initialize());
  GtkWidget* first = windowAt(0, 0, 320, 180);
  GtkWidget* second = windowAt(400, 0, 320, 180);
  gtk_container_add(GTK_CONTAINER(first), renderer.widget());
  gtk_widget_show_all(first);
  gtk_widget_show_all(second);
  ASSERT_TRUE(waitUntilDrawn(first));
  auto stream = openFakeCamera(640, 360);
  renderer.setSrcObject(stream);
  ASSERT_TRUE(runUntil([&] { return renderer.framesDrawn() >= 5; }, std::chrono::seconds(10)));

  GtkWidget* view = renderer.widget();
  gtk_container_remove(GTK_CONTAINER(first), view);
  gtk_container_add(GTK_CONTAINER(second), view);
  gtk_widget_show(view);
  const int rendersBefore = renders.count();
  auto drawnBefore = renderer.framesDrawn();
  ASSERT_TRUE(runUntil([&] { return renderer.framesDrawn() >= drawnBefore + 10; }, std::chrono::seconds(10)));
  EXPECT_EQ(renderer.widget(), view);
  EXPECT_EQ(renderer.srcObject(), stream);
  EXPECT_EQ(gtk_widget_get_parent(view), second);
  // On the GPU path the new parent's context draws the frames, not a fallback.
  if (GetParam() == DrawPath::kGpu) {
    EXPECT_GE(renders.count(), rendersBefore + 10);
  }
  expectPathUsed(renderer, renders);

  await(renderer.dispose());
  await(stream->dispose());
  gtk_widget_destroy(first);
  gtk_widget_destroy(second);
}

// After a move the widget draws again from the frame it holds: the GL path must upload it into
// the new parent's context even though no new frame arrives.
TEST_P(VideoRendererPathTest, APausedPictureIsShownAgainAfterAMove) {
  PatternSource pattern(320, 180);
  RTCVideoRenderer renderer;
  await(renderer.initialize());
  GtkWidget* first = windowAt(0, 0, 320, 180);
  GtkWidget* second = windowAt(400, 0, 320, 180);
  gtk_container_add(GTK_CONTAINER(first), renderer.widget());
  gtk_widget_show_all(first);
  gtk_widget_show_all(second);
  ASSERT_TRUE(waitUntilDrawn(first));
  ASSERT_TRUE(waitUntilDrawn(second));
  renderer.setSrcObject(pattern.stream());
  pattern.deliver();
  ASSERT_TRUE(runUntil([&] { return renderer.framesDrawn() >= 1; }, std::chrono::seconds(10)));

  GtkWidget* view = renderer.widget();
  gtk_container_remove(GTK_CONTAINER(first), view);
  gtk_container_add(GTK_CONTAINER(second), view);
  gtk_widget_show(view);
  runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(renderer.framesDrawn(), 1u);
  GdkPixbuf* shot = captureScreen(second);
  ASSERT_NE(shot, nullptr);
  EXPECT_GT(expectPattern(shot, pattern, VideoFit::contain, false, 0), 100);
  g_object_unref(shot);

  await(renderer.dispose());
  gtk_widget_destroy(first);
  gtk_widget_destroy(second);
}

// The same known frame through both paths: each matches the framing rules, and the two window
// snapshots match each other pixel for pixel within a tolerance.
TEST_F(VideoRendererTest, GpuAndCairoPathsDrawTheSamePicture) {
  struct Case {
    VideoFit fit;
    bool mirror;
    VideoFilterQuality filter;
    int width, height;
    int turns = 0;
  };
  const Case cases[] = {
      {VideoFit::contain, false, VideoFilterQuality::kLow, 400, 300},
      {VideoFit::contain, true, VideoFilterQuality::kMedium, 300, 400},
      {VideoFit::cover, false, VideoFilterQuality::kMedium, 400, 300},
      {VideoFit::cover, true, VideoFilterQuality::kLow, 240, 240},
      // Scaled down (a 1080p picture in a small view).
      {VideoFit::contain, false, VideoFilterQuality::kLow, 200, 150},
      // Turned, and mirrored after the turn.
      {VideoFit::contain, false, VideoFilterQuality::kLow, 400, 300, 1},
      {VideoFit::contain, true, VideoFilterQuality::kMedium, 300, 400, 2},
      {VideoFit::cover, true, VideoFilterQuality::kLow, 300, 400, 3},
  };
  const unsigned background = windowBackground(900, 500);
  PatternSource pattern(320, 180);
  RenderCounter renders;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height
                                      << (c.fit == VideoFit::cover ? " cover" : " contain")
                                      << (c.mirror ? " mirrored" : "")
                                      << (c.filter == VideoFilterQuality::kLow ? " low" : " medium") << " " << c.turns
                                      << " turns");
    RTCVideoRenderer renderers[2];
    GtkWidget* windows[2];
    for (int i = 0; i < 2; ++i) {
      webrtc::overrideGpuVideoRendererAllowed(i == 1);
      await(renderers[i].initialize());
      renderers[i].setObjectFit(c.fit);
      renderers[i].setMirror(c.mirror);
      renderers[i].setQuarterTurns(c.turns);
      renderers[i].setFilterQuality(c.filter);
      windows[i] = windowAt(i * 500, 0, c.width, c.height);
      gtk_container_add(GTK_CONTAINER(windows[i]), renderers[i].widget());
      gtk_widget_show_all(windows[i]);
      ASSERT_TRUE(waitUntilDrawn(windows[i]));
      renderers[i].setSrcObject(pattern.stream());
    }
    ASSERT_FALSE(GTK_IS_GL_AREA(renderers[0].widget()));
    ASSERT_TRUE(GTK_IS_GL_AREA(renderers[1].widget()));
    const int rendersBefore = renders.count();
    pattern.start();
    ASSERT_TRUE(runUntil([&] { return renderers[0].framesDrawn() >= 3 && renderers[1].framesDrawn() >= 3; },
                         std::chrono::seconds(10)));
    pattern.stop();
    runFor(std::chrono::milliseconds(200));
    EXPECT_GT(renders.count(), rendersBefore);

    GdkPixbuf* cairo = captureScreen(windows[0]);
    GdkPixbuf* gpu = captureScreen(windows[1]);
    ASSERT_NE(cairo, nullptr);
    ASSERT_NE(gpu, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(cairo), gdk_pixbuf_get_width(gpu));
    ASSERT_EQ(gdk_pixbuf_get_height(cairo), gdk_pixbuf_get_height(gpu));
    {
      SCOPED_TRACE("Cairo");
      EXPECT_GT(expectPattern(cairo, pattern, c.fit, c.mirror, background, c.turns), 100);
    }
    {
      SCOPED_TRACE("GPU");
      EXPECT_GT(expectPattern(gpu, pattern, c.fit, c.mirror, background, c.turns), 100);
    }
    const int width = gdk_pixbuf_get_width(cairo);
    const int height = gdk_pixbuf_get_height(cairo);
    int differing = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) differing += channelDistance(pixelAt(cairo, x, y), pixelAt(gpu, x, y)) > 12;
    }
    // Only pixels on cell and picture edges may round differently.
    EXPECT_LT(differing, width * height * 3 / 100) << differing << " of " << width * height << " pixels differ";
    if (HasFailure()) {
      gdk_pixbuf_save(cairo, (testOutputDirectory() + "/webrtc-renderer-compare-cairo.png").c_str(), "png", nullptr,
                      nullptr);
      gdk_pixbuf_save(gpu, (testOutputDirectory() + "/webrtc-renderer-compare-gpu.png").c_str(), "png", nullptr,
                      nullptr);
    }
    g_object_unref(cairo);
    g_object_unref(gpu);
    for (int i = 0; i < 2; ++i) {
      await(renderers[i].dispose());
      gtk_widget_destroy(windows[i]);
    }
    if (HasFailure()) break;
  }
}

// The painter on its own, in a GL area of the test's: it uploads a frame only when its pixels are
// new (also after its objects were released), and what it draws reads back as the frame.
TEST_F(VideoRendererTest, GlPainterUploadsOnlyNewFramesAndDrawsThem) {
  struct State {
    webrtc::GlVideoPainter painter;
    engine::VideoFrame frame;
    bool releaseFirst = false;
    int renders = 0;
    std::string error;
    std::vector<unsigned> readBack;  // 0xRRGGBB at each cell's centre, rows top to bottom
  } state;
  auto makeFrame = [](int width, int height) {
    engine::VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.stride = width * 4;
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(frame.stride) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned rgb = PatternSource::colourAt(x * 8 / width, y * 4 / height);
        std::uint32_t word = 0xff000000u | rgb;  // Cairo RGB24: a native-endian word
        std::memcpy(pixels->data() + y * frame.stride + x * 4, &word, 4);
      }
    }
    frame.pixels = pixels;
    return frame;
  };
  GtkWidget* window = windowAt(0, 0, 320, 180);
  GtkWidget* area = gtk_gl_area_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(area, "render", G_CALLBACK(+[](GtkGLArea* glArea, GdkGLContext* context, gpointer data) -> gboolean {
                     auto* s = static_cast<State*>(data);
                     ++s->renders;
                     if (s->releaseFirst) {
                       s->painter.release();
                       s->releaseFirst = false;
                     }
                     if (!s->painter.prepare(context, &s->error)) return TRUE;
                     const int w = gtk_widget_get_allocated_width(GTK_WIDGET(glArea));
                     const int h = gtk_widget_get_allocated_height(GTK_WIDGET(glArea));
                     const auto at =
                         engine::placeVideo(s->frame.width, s->frame.height, w, h, VideoFit::contain, 0, false);
                     s->painter.paint(s->frame, at, w, h, VideoFilterQuality::kLow);
                     s->readBack.clear();
                     const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(glArea));
                     for (int row = 0; row < 4; ++row) {
                       for (int column = 0; column < 8; ++column) {
                         std::uint8_t rgba[4] = {};
                         const int x = static_cast<int>((at.x + (column + 0.5) * at.width / 8) * scale);
                         const int y = static_cast<int>((at.y + (row + 0.5) * at.height / 4) * scale);
                         // GL rows count from the bottom.
                         glReadPixels(x, h * scale - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
                         s->readBack.push_back(unsigned{rgba[0]} << 16 | unsigned{rgba[1]} << 8 | rgba[2]);
                       }
                     }
                     return TRUE;
                   }),
                   &state);
  state.frame = makeFrame(320, 180);
  gtk_widget_show_all(window);
  ASSERT_TRUE(waitUntilDrawn(window));
  auto renderAgain = [&] {
    const int before = state.renders;
    gtk_widget_queue_draw(area);
    return runUntil([&] { return state.renders > before; }, std::chrono::seconds(5));
  };
  ASSERT_TRUE(renderAgain());
  ASSERT_TRUE(state.error.empty()) << state.error;
  ASSERT_EQ(state.readBack.size(), 32u);
  for (int i = 0; i < 32; ++i) {
    EXPECT_LE(channelDistance(state.readBack[i], PatternSource::colourAt(i % 8, i / 8)), 2)
        << "cell " << i % 8 << "," << i / 8 << " read " << std::hex << state.readBack[i];
  }
  const auto uploadsFirst = state.painter.uploads();
  EXPECT_EQ(uploadsFirst, 1u);
  // Redraws of the same frame upload nothing.
  ASSERT_TRUE(renderAgain());
  ASSERT_TRUE(renderAgain());
  EXPECT_EQ(state.painter.uploads(), 1u);
  // A new frame (new pixels, same size) is uploaded once.
  state.frame = makeFrame(320, 180);
  ASSERT_TRUE(renderAgain());
  ASSERT_TRUE(renderAgain());
  EXPECT_EQ(state.painter.uploads(), 2u);
  // A new size too, and the picture still reads back right.
  state.frame = makeFrame(160, 90);
  ASSERT_TRUE(renderAgain());
  EXPECT_EQ(state.painter.uploads(), 3u);
  EXPECT_LE(channelDistance(state.readBack[9], PatternSource::colourAt(1, 1)), 2);
  // Released objects (a context that went away) need the same frame again.
  state.releaseFirst = true;
  ASSERT_TRUE(renderAgain());
  EXPECT_EQ(state.painter.uploads(), 4u);
  EXPECT_LE(channelDistance(state.readBack[31], PatternSource::colourAt(7, 3)), 2);

  gtk_widget_realize(area);
  gtk_gl_area_make_current(GTK_GL_AREA(area));
  state.painter.release();
  gtk_widget_destroy(window);
}

// The renderer watches the track's frames like any other sink: a second sink sees the very same
// converted pictures (one conversion), and a track nobody watches converts nothing.
TEST_F(VideoRendererTest, TheViewAndOtherSinksShareTheTracksOneConversion) {
  RTCVideoRenderer renderer;
  await(renderer.initialize());
  auto stream = openFakeCamera(320, 180);
  auto frames = stream->getVideoTracks().front()->videoFrames();
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames, stream->getVideoTracks().front()->videoFrames());
  EXPECT_FALSE(frames->hasSinks());

  std::mutex mutex;
  std::set<const void*> seenBySink;
  int sink = frames->addSink([&](const engine::VideoFrame& frame) {
    std::lock_guard lock(mutex);
    seenBySink.insert(frame.pixels.get());
  });
  renderer.setSrcObject(stream);
  ASSERT_TRUE(runUntil([&] { return renderer.framesReceived() >= 10; }, std::chrono::seconds(10)));
  const engine::VideoFrame shown = renderer.currentFrame();
  ASSERT_TRUE(shown.isValid());
  EXPECT_EQ(shown.width, 320);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(seenBySink.count(shown.pixels.get())) << "the view's picture was converted apart";
  }
  frames->removeSink(sink);
  renderer.setSrcObject(nullptr);
  EXPECT_FALSE(frames->hasSinks());
  await(renderer.dispose());
  await(stream->dispose());
}

// Child processes: the engine switches and GDK's GL setting are read once per process, so each
// case runs in a fresh one (re-executed, not forked) with its environment set before start-up.
class VideoRendererProcessTest : public VideoRendererTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    VideoRendererTest::SetUp();
  }

  // In the child: shows a known picture and exits with 0 when the widget kind, the use of GL and
  // the pixels are as expected, or with a code naming what was wrong.
  [[noreturn]] static void showPatternAndExit(bool wantGlArea, bool wantGlRenders) {
    RenderCounter renders;
    PatternSource pattern(320, 180);
    RTCVideoRenderer renderer;
    await(renderer.initialize());
    GtkWidget* window = windowAt(0, 0, 320, 180);
    gtk_container_add(GTK_CONTAINER(window), renderer.widget());
    gtk_widget_show_all(window);
    int code = 0;
    if (!waitUntilDrawn(window)) code = 10;
    renderer.setSrcObject(pattern.stream());
    pattern.start();
    if (!code && !runUntil([&] { return renderer.framesDrawn() >= 3; }, std::chrono::seconds(10))) code = 11;
    pattern.stop();
    runFor(std::chrono::milliseconds(200));
    if (!code && static_cast<bool>(GTK_IS_GL_AREA(renderer.widget())) != wantGlArea) code = 12;
    if (!code && (renders.count() > 0) != wantGlRenders) code = 13;
    GdkPixbuf* shot = captureScreen(window);
    if (!code && (!shot || expectPattern(shot, pattern, VideoFit::contain, false, 0) <= 100)) code = 14;
    std::fflush(nullptr);
    _exit(code);
  }

  static void setEnvironment(const char* name, const char* value) {
    if (value) {
      g_setenv(name, value, TRUE);
    } else {
      g_unsetenv(name);
    }
  }
};

TEST_F(VideoRendererProcessTest, TheEngineSwitchChoosesCairo) {
  struct Case {
    const char* switches;
    const char* first;
    bool gpu;
  };
  const Case cases[] = {
      {nullptr, nullptr, true},
      {"1", engine::kDisableGpuVideoRendererSwitch, false},
      // Among other switches, as the runner could set them.
      {"2", webrtc::kUseFakeCameraSwitch, false},
      {"1", webrtc::kUseFakeCameraSwitch, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "switches: " << (c.first ? c.first : "none") << " of "
                                      << (c.switches ? c.switches : "0"));
    setEnvironment("TESSARON_ENGINE_SWITCHES", c.switches);
    setEnvironment("TESSARON_ENGINE_SWITCH_1", c.first);
    setEnvironment("TESSARON_ENGINE_SWITCH_2",
                   c.switches && std::string(c.switches) == "2" ? engine::kDisableGpuVideoRendererSwitch : nullptr);
    EXPECT_EXIT(showPatternAndExit(c.gpu, c.gpu), ::testing::ExitedWithCode(0), "");
    setEnvironment("TESSARON_ENGINE_SWITCHES", nullptr);
    setEnvironment("TESSARON_ENGINE_SWITCH_1", nullptr);
    setEnvironment("TESSARON_ENGINE_SWITCH_2", nullptr);
  }
}

// Without usable GL the GPU path gives up quietly and the picture is drawn with Cairo.
TEST_F(VideoRendererProcessTest, WithoutGlTheGpuPathFallsBackToCairo) {
  const char* before = g_getenv("GDK_GL");
  const std::string saved = before ? before : "";
  g_setenv("GDK_GL", "disable", TRUE);
  EXPECT_EXIT(showPatternAndExit(true, false), ::testing::ExitedWithCode(0), "");
  setEnvironment("GDK_GL", before ? saved.c_str() : nullptr);
}

}  // namespace
}  // namespace tessaron::testing
