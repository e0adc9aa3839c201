// The video view is one more sink of a video source: it draws the source's pictures, reports each
// new one once right after drawing it, lets go of the source when it is replaced or gone, and paints
// a picture as it arrives unless it arrives hard on the previous paint or a compositor paces it.
#include "tessaron/engine/video_view.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <thread>
#include <vector>

#include "tessaron/engine/texture_registry.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron::engine {
namespace {

using tessaron::testing::runFor;
using tessaron::testing::runUntil;

VideoFrame solidFrame(std::uint8_t level) {
  VideoFrame frame;
  frame.width = 64;
  frame.height = 36;
  frame.stride = 64 * 4;
  frame.pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(frame.stride) * 36, level);
  return frame;
}

// A source the test feeds by hand (the USB receiver's texture is one).
class HandFedSource : public VideoSource {
 public:
  void push(const VideoFrame& frame) { deliver(frame); }
};

class VideoViewTest : public tessaron::testing::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 320, 180);
  }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
    runFor(std::chrono::milliseconds(20));
  }
  void show(VideoView& view) {
    gtk_container_add(GTK_CONTAINER(window_), view.widget());
    gtk_widget_show_all(window_);
    ASSERT_TRUE(tessaron::testing::waitUntilDrawn(window_));
  }

  GtkWidget* window_ = nullptr;
};

TEST_F(VideoViewTest, ReportsEachNewFrameOnceAfterDrawingIt) {
  TextureRegistry registry;
  auto texture = std::make_shared<Texture>();
  const std::int64_t id = registry.registerTexture(texture);
  VideoView view;
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> reported;
  view.onFrameDrawn = [&](const VideoFrame& frame) {
    reported.push_back(frame.pixels);
    EXPECT_EQ(view.framesDrawn(), reported.size());
  };
  show(view);
  view.setSource(registry.find(id));

  const VideoFrame first = solidFrame(40);
  texture->pushFrame(first);
  ASSERT_TRUE(runUntil([&] { return reported.size() == 1; }, std::chrono::seconds(5)));
  // Drawn again without a new frame (an expose): not reported again.
  gtk_widget_queue_draw(view.widget());
  runFor(std::chrono::milliseconds(200));
  const VideoFrame second = solidFrame(200);
  texture->pushFrame(second);
  ASSERT_TRUE(runUntil([&] { return reported.size() >= 2; }, std::chrono::seconds(5)));
  runFor(std::chrono::milliseconds(200));
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0], first.pixels);
  EXPECT_EQ(reported[1], second.pixels);
  registry.unregisterTexture(id);
}

TEST_F(VideoViewTest, PicturesOfAReplacedSourceAreNotDrawn) {
  auto first = std::make_shared<HandFedSource>();
  auto second = std::make_shared<HandFedSource>();
  VideoView view;
  show(view);
  view.setSource(first);
  first->push(solidFrame(10));
  ASSERT_TRUE(runUntil([&] { return view.framesDrawn() == 1; }, std::chrono::seconds(5)));

  view.setSource(second);
  EXPECT_FALSE(first->hasSinks()) << "the view left the old source";
  EXPECT_TRUE(second->hasSinks());
  first->push(solidFrame(20));
  runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(view.framesDrawn(), 1u);
  second->push(solidFrame(30));
  ASSERT_TRUE(runUntil([&] { return view.framesDrawn() == 2; }, std::chrono::seconds(5)));

  // No source: nothing is drawn, and the last picture does not come back.
  view.setSource(nullptr);
  EXPECT_FALSE(second->hasSinks());
  gtk_widget_queue_draw(view.widget());
  runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(view.framesDrawn(), 2u);
}

TEST_F(VideoViewTest, PicturesFromAnotherThreadAreDrawnOnTheMainLoop) {
  auto source = std::make_shared<HandFedSource>();
  VideoView view;
  bool drawnOnMainLoop = false;
  view.onFrameDrawn = [&](const VideoFrame&) { drawnOnMainLoop = g_main_context_is_owner(nullptr); };
  show(view);
  view.setSource(source);
  std::thread producer([source] {
    for (int i = 0; i < 20; ++i) source->push(solidFrame(static_cast<std::uint8_t>(i)));
  });
  producer.join();
  ASSERT_TRUE(runUntil([&] { return view.framesDrawn() >= 1; }, std::chrono::seconds(5)));
  EXPECT_TRUE(drawnOnMainLoop);
}

TEST_F(VideoViewTest, AViewThatIsGoneLeavesItsSource) {
  auto source = std::make_shared<HandFedSource>();
  {
    VideoView view;
    view.setSource(source);
    EXPECT_TRUE(source->hasSinks());
  }
  EXPECT_FALSE(source->hasSinks());
}

// Runs f once on the main loop, ms from now.
guint afterMs(int ms, std::function<void()> f) {
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(f)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

constexpr std::uint64_t kPacedPictures = 30;

// Pushes each picture a set time after the previous one was drawn, into a view in a window of its
// own; every one must be drawn once and in order, and the window show the last. Returns how many
// were painted as they arrived.
std::uint64_t showPacedPictures(int gapMs) {
  auto source = std::make_shared<HandFedSource>();
  VideoView view;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 180);
  gtk_container_add(GTK_CONTAINER(window), view.widget());
  gtk_widget_show_all(window);
  EXPECT_TRUE(tessaron::testing::waitUntilDrawn(window));
  view.setSource(source);

  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> pushed;
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> drawn;
  auto push = [&] {
    const VideoFrame frame = solidFrame(static_cast<std::uint8_t>(60 + 6 * pushed.size()));
    pushed.push_back(frame.pixels);
    source->push(frame);
  };
  guint next = 0;
  view.onFrameDrawn = [&](const VideoFrame& frame) {
    drawn.push_back(frame.pixels);
    if (pushed.size() < kPacedPictures && !next) {
      next = afterMs(gapMs, [&] {
        next = 0;
        push();
      });
    }
  };
  push();
  EXPECT_TRUE(runUntil([&] { return drawn.size() >= kPacedPictures; }, std::chrono::seconds(10)));
  runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(drawn, pushed);
  GdkPixbuf* shot = tessaron::testing::captureScreen(window);
  EXPECT_NE(shot, nullptr);
  if (shot) {
    const unsigned level = 60 + 6 * (kPacedPictures - 1);
    EXPECT_EQ(tessaron::testing::pixelAt(shot, 160, 90), level << 16 | level << 8 | level);
    g_object_unref(shot);
  }
  if (next) g_source_remove(next);
  view.onFrameDrawn = nullptr;
  const std::uint64_t painted = view.framesPaintedOnArrival();
  gtk_widget_destroy(window);
  return painted;
}

// Xvfb alone has no compositor, so nothing but the frame clock paces the window: a picture is
// painted as it arrives, all but the first (whose new size the clock's layout takes in first), and
// one that comes soon after a paint waits for the clock, so at most every other one is painted on
// arrival.
TEST_F(VideoViewTest, PaintsEachPictureOnArrivalUnlessItFollowsAPaintClosely) {
  EXPECT_EQ(showPacedPictures(10), kPacedPictures - 1);
  const std::uint64_t closely = showPacedPictures(1);
  EXPECT_LE(closely, kPacedPictures / 2);
  EXPECT_GT(closely, 0u);
}

// Under a compositor the frame clock follows the compositor's frame timings; painting sooner would
// show nothing sooner, so every picture waits for the clock, and still each one is drawn.
TEST_F(VideoViewTest, UnderACompositorEveryPictureWaitsForTheFrameClock) {
  gchar* metacity = g_find_program_in_path("metacity");
  ASSERT_NE(metacity, nullptr) << "metacity is not installed (scripts/packages.txt, test)";
  gchar* argv[] = {metacity, const_cast<gchar*>("--composite"), const_cast<gchar*>("--sm-disable"), nullptr};
  GPid pid = 0;
  const bool spawned = g_spawn_async(
      nullptr, argv, nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, &pid, nullptr);
  g_free(metacity);
  ASSERT_TRUE(spawned);
  GdkScreen* screen = gdk_screen_get_default();
  if (runUntil([&] { return gdk_screen_is_composited(screen) != FALSE; }, std::chrono::seconds(10))) {
    EXPECT_EQ(showPacedPictures(10), 0u);
  } else {
    ADD_FAILURE() << "metacity did not composite the screen";
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  g_spawn_close_pid(pid);
}

}  // namespace
}  // namespace tessaron::engine
