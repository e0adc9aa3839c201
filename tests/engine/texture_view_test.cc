// The texture view reports each new frame once, right after drawing it, and paints a picture as it
// arrives unless it arrives hard on the previous paint.
#include "tessaron/engine/texture_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron::engine {
namespace {

using tessaron::testing::runFor;
using tessaron::testing::runUntil;

// Every byte, alpha included, gets the same level: 256 bytes per row times 36 rows makes 9216.
// Each call allocates its own buffer, so two frames can be told apart by pointer.
VideoFrame solidFrame(std::uint8_t level) {
  VideoFrame frame;
  frame.width = 64;
  frame.height = 36;
  frame.stride = 64 * 4;
  frame.pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(frame.stride) * 36, level);
  return frame;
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

class TextureViewTest : public tessaron::testing::XvfbTest {};

TEST_F(TextureViewTest, ReportsEachNewFrameOnceAfterDrawingIt) {
  TextureRegistry registry;
  auto texture = std::make_shared<Texture>();
  const std::int64_t id = registry.registerTexture(texture);
  TextureView view(registry);
  // Holding the shared pointers keeps both buffers alive, so a later frame cannot reuse an earlier
  // address and pass for it.
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> reported;
  view.onFrameDrawn = [&](const VideoFrame& frame) {
    reported.push_back(frame.pixels);
    // The view must have counted the frame before it calls back; the push above brings the list to
    // the same number.
    EXPECT_EQ(view.framesDrawn(), reported.size());
  };
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 180);
  gtk_container_add(GTK_CONTAINER(window), view.widget());
  gtk_widget_show_all(window);
  ASSERT_TRUE(tessaron::testing::waitUntilDrawn(window));
  view.setTexture(id);

  const VideoFrame first = solidFrame(40);
  texture->pushFrame(first);
  ASSERT_TRUE(runUntil([&] { return reported.size() == 1; }, std::chrono::seconds(5)));
  // Drawn again without a new frame (an expose): not reported again.
  gtk_widget_queue_draw(view.widget());
  // Leaves time for a wrong second report to arrive; the exact count further down would then be 3.
  runFor(std::chrono::milliseconds(200));
  const VideoFrame second = solidFrame(200);
  texture->pushFrame(second);
  ASSERT_TRUE(runUntil([&] { return reported.size() >= 2; }, std::chrono::seconds(5)));
  runFor(std::chrono::milliseconds(200));
  // Fatal, because the next lines index both entries.
  ASSERT_EQ(reported.size(), 2u);
  // Compares buffer addresses, not pixels: the very frame that was pushed must be reported.
  EXPECT_EQ(reported[0], first.pixels);
  EXPECT_EQ(reported[1], second.pixels);
  gtk_widget_destroy(window);
  registry.unregisterTexture(id);
}

// Each picture is pushed a set time after the previous one was drawn. Every one is drawn once and
// in order either way; one that comes soon after a paint waits for the frame clock, the others are
// painted as they arrive, all but the first, whose new size the clock's layout takes in first. Xvfb
// has no compositor, so nothing else paces the window.
TEST_F(TextureViewTest, PaintsEachPictureOnArrivalUnlessItFollowsAPaintClosely) {
  struct Case {
    int gapMs;
    bool allOnArrival;
  };
  const Case cases[] = {{10, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.gapMs << " ms after each paint");
    TextureRegistry registry;
    auto texture = std::make_shared<Texture>();
    const std::int64_t id = registry.registerTexture(texture);
    TextureView view(registry);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 180);
    gtk_container_add(GTK_CONTAINER(window), view.widget());
    gtk_widget_show_all(window);
    ASSERT_TRUE(tessaron::testing::waitUntilDrawn(window));
    view.setTexture(id);

    constexpr int kPictures = 30;
    std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> pushed;
    std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> drawn;
    auto push = [&] {
      const VideoFrame frame = solidFrame(static_cast<std::uint8_t>(60 + 6 * pushed.size()));
      pushed.push_back(frame.pixels);
      texture->pushFrame(frame);
    };
    guint next = 0;
    view.onFrameDrawn = [&](const VideoFrame& frame) {
      drawn.push_back(frame.pixels);
      if (pushed.size() < kPictures && !next) {
        next = afterMs(c.gapMs, [&] {
          next = 0;
          push();
        });
      }
    };
    push();
    ASSERT_TRUE(runUntil([&] { return drawn.size() >= kPictures; }, std::chrono::seconds(10)));
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(drawn, pushed);
    if (c.allOnArrival) {
      EXPECT_EQ(view.framesPaintedOnArrival(), static_cast<std::uint64_t>(kPictures - 1));
    } else {
      // After a paint on arrival the next picture waits for the clock: at most every other one.
      EXPECT_LE(view.framesPaintedOnArrival(), static_cast<std::uint64_t>(kPictures / 2));
      EXPECT_GT(view.framesPaintedOnArrival(), 0u);
    }
    // The window shows the last picture.
    GdkPixbuf* shot = tessaron::testing::captureScreen(window);
    ASSERT_NE(shot, nullptr);
    const unsigned level = 60 + 6 * (kPictures - 1);
    EXPECT_EQ(tessaron::testing::pixelAt(shot, 160, 90), level << 16 | level << 8 | level);
    g_object_unref(shot);
    view.onFrameDrawn = nullptr;
    gtk_widget_destroy(window);
    registry.unregisterTexture(id);
  }
}

}  // namespace
}  // namespace tessaron::engine
