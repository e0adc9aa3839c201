// The video renderer in a real window under Xvfb.
#include "tessaron/webrtc/video_renderer.h"

#include <gtest/gtest.h>

#include "tessaron/engine/received_video.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/capture_stamp.h"
#include "tessaron/webrtc/media_devices.h"

namespace tessaron::testing {
namespace {

using engine::ValueMap;
using webrtc::MediaDevices;
using webrtc::RTCVideoRenderer;

class VideoRendererTest : public XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    MediaDevices::useFakeDevices(true, {1920, 1080, 30});
  }

  std::shared_ptr<webrtc::MediaStream> openFakeCamera(int width, int height) {
    return await(MediaDevices::getUserMedia(ValueMap{
        {"audio", false}, {"video", ValueMap{{"width", width}, {"height", height}, {"frameRate", 30}}}}));
  }
};

TEST_F(VideoRendererTest, DrawsTheStreamAndReportsItsSize) {
  RTCVideoRenderer renderer;
  await(renderer.initialize());
  int resized = 0;
  renderer.onResize = [&] { ++resized; };
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 360);
  gtk_container_add(GTK_CONTAINER(window), renderer.widget());
  gtk_widget_show_all(window);
  ASSERT_TRUE(waitUntilDrawn(window));

  auto stream = openFakeCamera(1280, 720);
  renderer.setSrcObject(stream);
  ASSERT_TRUE(runUntil([&] { return renderer.framesDrawn() >= 10; }, std::chrono::seconds(10)));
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
  GtkWidget* first = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* second = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(first), 320, 180);
  gtk_window_set_default_size(GTK_WINDOW(second), 320, 180);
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

TEST_F(VideoRendererTest, OnlyRemoteStreamsFeedTheReceivedVideo) {
  RTCVideoRenderer renderer;
  await(renderer.initialize());
  std::atomic<int> published{0};
  int id = engine::ReceivedVideo::shared().subscribe([&](const engine::VideoFrame&) { published++; });
  auto stream = openFakeCamera(320, 180);
  renderer.setSrcObject(stream);
  ASSERT_TRUE(runUntil([&] { return renderer.framesReceived() >= 10; }, std::chrono::seconds(10)));
  EXPECT_EQ(published.load(), 0);
  // The same frames as a remote stream reach the virtual camera's source.
  auto remote = std::make_shared<webrtc::MediaStream>("remote", false);
  for (auto& track : stream->getVideoTracks()) remote->addTrack(track);
  renderer.setSrcObject(remote);
  EXPECT_TRUE(runUntil([&] { return published.load() >= 10; }, std::chrono::seconds(10)));
  engine::ReceivedVideo::shared().unsubscribe(id);
  await(renderer.dispose());
  await(stream->dispose());
}

}  // namespace
}  // namespace tessaron::testing
