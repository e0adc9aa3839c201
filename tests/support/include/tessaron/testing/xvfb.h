// Window tests under a private X server.
//
//   class MyWindowTest : public tessaron::testing::XvfbTest {};
//   TEST_F(MyWindowTest, ShowsTitle) {
//     GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
//     gtk_widget_show_all(window);
//     ASSERT_TRUE(tessaron::testing::waitUntilDrawn(window));
//     tessaron::testing::saveScreenshot(window, "my-window");
//   }
//
// The first use in a process starts Xvfb on a free display (found by Xvfb itself through
// -displayfd) with one 1920x1080x24 screen, points DISPLAY at it, forces GDK's X11 back end and
// calls gtk_init. The server lives until the process exits: the kernel sends it SIGTERM when the
// test process ends, however it ends (parent-death signal), so nothing is left behind. (Stopping it
// from an exit handler instead would let GTK or GDBus see their server vanish while the process is
// still exiting, and turn a passing test into a killed one.)
// Child processes a test starts inherit DISPLAY and so use the same server. The process also gets a
// private D-Bus session bus (DBUS_SESSION_BUS_ADDRESS), stopped the same way; without dbus-daemon
// the address points nowhere, so no bus is autolaunched for the display.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>

#include "tessaron/testing/test_paths.h"

namespace tessaron::testing {

// Starts the server and GTK once per process; returns the display name (":N"). Throws
// std::runtime_error with a plain sentence when Xvfb is missing or does not start.
const std::string& ensureXvfb();

// The address of the private session bus ensureXvfb() started (for tests that changed the variable).
const std::string& privateSessionBusAddress();

// Fixture: fails the test (fatally) when the server cannot be started.
class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// Turns the main loop until the widget's toplevel is mapped and has been drawn once.
bool waitUntilDrawn(GtkWidget* widget, std::chrono::milliseconds reaper = std::chrono::seconds(10));

// Saves what the X server shows of the widget's toplevel window (nullptr: the whole screen) as
// <output dir>/<name>.png and returns the path; throws std::runtime_error when it cannot.
std::string saveScreenshot(GtkWidget* window, const std::string& name);

// What the X server shows of the widget's toplevel (nullptr: the whole screen); a new reference.
GdkPixbuf* captureScreen(GtkWidget* window);

// The RGB colour at (x, y) of a pixbuf, as 0xRRGGBB.
unsigned pixelAt(GdkPixbuf* pixbuf, int x, int y);

}  // namespace tessaron::testing
