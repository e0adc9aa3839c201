// The video view is one more sink of a video source: it draws the source's pictures, reports each
// new one once right after drawing it, and lets go of the source when it is replaced or gone.
#include "tessaron/engine/video_view.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessaron::engine
