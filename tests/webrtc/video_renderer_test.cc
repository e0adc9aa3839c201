// The video renderer in a real window under Xvfb: what it paints (with Cairo) against the framing
// rules, its size reports, a widget moved between parents while playing, and pictures painted as
// they arrive.
#include "tessaron/webrtc/video_renderer.h"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/capture_stamp.h"
#include "tessaron/webrtc/media_devices.h"
#include "tessaron/webrtc/webrtc_plugin.h"
#include "track_source.h"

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

TEST_F(VideoRendererTest, DrawsTheStreamAndReportsItsSize) {
  RTCVideoRenderer renderer;
  await(renderer.initialize());
  int resized = 0;
  renderer.onResize = [&] { ++resized; };
  // As large as the camera's pictures, so they are drawn unscaled and their capture stamps stay readable.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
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
  // The window shows the test pattern, not the black of an empty view.
  runFor(std::chrono::milliseconds(200));
  saveScreenshot(window, "webrtc-renderer");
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

TEST_F(VideoRendererTest, MovingTheWidgetToAnotherParentKeepsThePictureFlowing) {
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
  auto drawnBefore = renderer.framesDrawn();
  ASSERT_TRUE(runUntil([&] { return renderer.framesDrawn() >= drawnBefore + 10; }, std::chrono::seconds(10)));
  EXPECT_EQ(renderer.widget(), view);
  EXPECT_EQ(renderer.srcObject(), stream);
  EXPECT_EQ(gtk_widget_get_parent(view), second);

  await(renderer.dispose());
  await(stream->dispose());
  gtk_widget_destroy(first);
  gtk_widget_destroy(second);
}

// After a move the widget draws again from the frame it holds, though no new frame arrives.
TEST_F(VideoRendererTest, APausedPictureIsShownAgainAfterAMove) {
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

// A known frame for each fit, mirror, filter and turn: every visible cell shows the colour the
// framing rules put there, and the bars show the window's background.
TEST_F(VideoRendererTest, DrawsThePictureByTheFramingRules) {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height
                                      << (c.fit == VideoFit::cover ? " cover" : " contain")
                                      << (c.mirror ? " mirrored" : "")
                                      << (c.filter == VideoFilterQuality::kLow ? " low" : " medium") << " " << c.turns
                                      << " turns");
    RTCVideoRenderer renderer;
    await(renderer.initialize());
    renderer.setObjectFit(c.fit);
    renderer.setMirror(c.mirror);
    renderer.setQuarterTurns(c.turns);
    renderer.setFilterQuality(c.filter);
    GtkWidget* window = windowAt(0, 0, c.width, c.height);
    gtk_container_add(GTK_CONTAINER(window), renderer.widget());
    gtk_widget_show_all(window);
    ASSERT_TRUE(waitUntilDrawn(window));
    renderer.setSrcObject(pattern.stream());
    pattern.start();
    ASSERT_TRUE(runUntil([&] { return renderer.framesDrawn() >= 3; }, std::chrono::seconds(10)));
    pattern.stop();
    runFor(std::chrono::milliseconds(200));

    GdkPixbuf* shot = captureScreen(window);
    ASSERT_NE(shot, nullptr);
    EXPECT_GT(expectPattern(shot, pattern, c.fit, c.mirror, background, c.turns), 100);
    if (HasFailure()) {
      gdk_pixbuf_save(shot, (testOutputDirectory() + "/webrtc-renderer-framing.png").c_str(), "png", nullptr, nullptr);
    }
    g_object_unref(shot);
    await(renderer.dispose());
    gtk_widget_destroy(window);
    if (HasFailure()) break;
  }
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

// A view converts pictures no larger than it draws them: as small as can be while it is off the
// screen, at the drawn size (turns included) once painted, larger when the window grows. The size it
// reports stays the track's.
TEST_F(VideoRendererTest, PicturesAreMadeAtTheSizeTheViewDrawsThem) {
  PatternSource pattern(1280, 720);
  RTCVideoRenderer renderer;
  await(renderer.initialize());
  renderer.setSrcObject(pattern.stream());
  pattern.start();
  auto frameSize = [&] {
    const engine::VideoFrame frame = renderer.currentFrame();
    return std::pair(frame.width, frame.height);
  };
  ASSERT_TRUE(runUntil([&] { return renderer.framesReceived() >= 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(frameSize(), std::pair(1, 1));
  EXPECT_EQ(renderer.videoWidth(), 1280);
  EXPECT_EQ(renderer.videoHeight(), 720);

  GtkWidget* window = windowAt(0, 0, 320, 180);
  gtk_container_add(GTK_CONTAINER(window), renderer.widget());
  gtk_widget_show_all(window);
  ASSERT_TRUE(runUntil([&] { return frameSize() == std::pair(320, 180); }, std::chrono::seconds(10)))
      << frameSize().first << "x" << frameSize().second;
  EXPECT_EQ(renderer.currentFrame().fullWidth(), 1280);
  EXPECT_EQ(renderer.videoWidth(), 1280);
  const std::uint64_t drawn = renderer.framesDrawn();
  ASSERT_TRUE(runUntil([&] { return renderer.framesDrawn() >= drawn + 3; }, std::chrono::seconds(10)));
  saveScreenshot(window, "webrtc-renderer-drawn-size");
  GdkPixbuf* shot = captureScreen(window);
  ASSERT_NE(shot, nullptr);
  EXPECT_GT(expectPattern(shot, pattern, VideoFit::contain, false, 0), 100);
  g_object_unref(shot);

  gtk_window_resize(GTK_WINDOW(window), 640, 360);
  EXPECT_TRUE(runUntil([&] { return frameSize() == std::pair(640, 360); }, std::chrono::seconds(10)))
      << frameSize().first << "x" << frameSize().second;
  // Turned a quarter in a tall window, the picture is drawn 360 high and 203 wide before the turn.
  renderer.setQuarterTurns(1);
  gtk_window_resize(GTK_WINDOW(window), 203, 360);
  EXPECT_TRUE(runUntil([&] { return frameSize() == std::pair(360, 203); }, std::chrono::seconds(10)))
      << frameSize().first << "x" << frameSize().second;

  gtk_widget_hide(window);
  EXPECT_TRUE(runUntil([&] { return frameSize() == std::pair(1, 1); }, std::chrono::seconds(10)))
      << frameSize().first << "x" << frameSize().second;
  pattern.stop();
  await(renderer.dispose());
  gtk_widget_destroy(window);
}

// Pictures painted as they arrive (Xvfb has no compositor): each one the track delivers is drawn
// once and in order, and the window shows the picture by the framing rules with the widget laid
// over the video (painted on arrival, the whole window's damage is painted, not the video alone).
TEST_F(VideoRendererTest, PaintsEachPictureAsItArrivesUnderTheWidgetsAboveIt) {
  PatternSource pattern(320, 180);
  RTCVideoRenderer renderer;
  await(renderer.initialize());
  renderer.setMirror(true);
  GtkWidget* window = windowAt(0, 0, 320, 180);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), renderer.widget());
  // A red badge over the top left corner of the video.
  GtkWidget* badge = gtk_drawing_area_new();
  gtk_widget_set_size_request(badge, 40, 40);
  gtk_widget_set_halign(badge, GTK_ALIGN_START);
  gtk_widget_set_valign(badge, GTK_ALIGN_START);
  g_signal_connect(badge, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgb(cr, 1, 0, 0);
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   nullptr);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), badge);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show_all(window);
  ASSERT_TRUE(waitUntilDrawn(window));

  auto frames = pattern.stream()->getVideoTracks().front()->videoFrames();
  std::mutex mutex;
  std::vector<const void*> delivered;
  const int sink = frames->addSink([&](const engine::VideoFrame& frame) {
    std::lock_guard lock(mutex);
    delivered.push_back(frame.pixels.get());
  });
  renderer.setSrcObject(pattern.stream());
  // Each picture 10 ms after the previous one was drawn: sooner than the frame clock's next tick.
  constexpr std::size_t kPictures = 30;
  std::vector<const void*> drawn;
  guint next = 0;
  std::pair<PatternSource*, guint*> delivery{&pattern, &next};
  renderer.onFrameDrawn = [&](const engine::VideoFrame& frame) {
    drawn.push_back(frame.pixels.get());
    if (drawn.size() < kPictures && !next) {
      next = g_timeout_add(
          10,
          +[](gpointer data) -> gboolean {
            auto [source, timer] = *static_cast<std::pair<PatternSource*, guint*>*>(data);
            *timer = 0;
            source->deliver();
            return G_SOURCE_REMOVE;
          },
          &delivery);
    }
  };
  pattern.deliver();
  ASSERT_TRUE(runUntil([&] { return drawn.size() >= kPictures; }, std::chrono::seconds(10)));
  runFor(std::chrono::milliseconds(100));
  frames->removeSink(sink);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(drawn, delivered);
  }
  // All but the first, whose size the clock's layout takes in first.
  EXPECT_EQ(renderer.framesPaintedOnArrival(), kPictures - 1);

  GdkPixbuf* shot = captureScreen(window);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(pixelAt(shot, 20, 20), 0xff0000u) << "the badge was painted over";
  // Cell centres away from the badge, mirrored: screen column c shows the pattern's 7 - c.
  int checked = 0;
  for (int row = 0; row < PatternSource::kRows; ++row) {
    for (int column = 0; column < PatternSource::kColumns; ++column) {
      const int x = column * 40 + 20;
      const int y = row * 45 + 22;
      if (x < 40 && y < 40) continue;
      const unsigned want = PatternSource::colourAt(PatternSource::kColumns - 1 - column, row);
      EXPECT_LE(channelDistance(pixelAt(shot, x, y), want), 12) << "at " << x << "," << y;
      ++checked;
    }
  }
  EXPECT_EQ(checked, PatternSource::kColumns * PatternSource::kRows - 1);
  g_object_unref(shot);
  renderer.onFrameDrawn = nullptr;
  await(renderer.dispose());
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace tessaron::testing
