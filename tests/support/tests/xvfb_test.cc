/*
 * Exercises the window test fixture from end to end: the screen size, a drawn window, a pixel read
 * back, and a screenshot written to disk and loaded again.
 */
#include "tessaron/testing/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tessaron::testing {
namespace {

class XvfbFixtureTest : public XvfbTest {};

TEST_F(XvfbFixtureTest, ScreenIsLargeAndWindowsCanBeCaptured) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  // This further call starts nothing new and returns the name that DISPLAY was set to.
  EXPECT_EQ(std::string(std::getenv("DISPLAY")), ensureXvfb());
  GdkScreen* screen = gdk_screen_get_default();
  EXPECT_EQ(gdk_window_get_width(gdk_screen_get_root_window(screen)), 1920);
  EXPECT_EQ(gdk_window_get_height(gdk_screen_get_root_window(screen)), 1080);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgb(cr, 1, 0, 0);
                     cairo_paint(cr);
                     // TRUE ends the draw emission, so no later handler of this widget paints over
                     // the red.
                     return TRUE;
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_widget_show_all(window);
  ASSERT_TRUE(waitUntilDrawn(window));

  GdkPixbuf* shot = captureScreen(window);
  ASSERT_NE(shot, nullptr);
  // The point 160, 100 is the middle of a 320 by 200 window, well away from its edges.
  EXPECT_EQ(pixelAt(shot, 160, 100), 0xFF0000u);
  g_object_unref(shot);

  // Null captures the root window, so the saved image is as wide as the screen.
  std::string path = saveScreenshot(nullptr, "xvfb-fixture-root");
  GdkPixbuf* saved = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(saved), 1920);
  g_object_unref(saved);
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace tessaron::testing
