// The texture view reports each new frame once, right after drawing it.
#include "tessaron/engine/texture_view.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessaron::engine
