// The real program under the test's own X server: what it shows from the splash on, saved as
// screenshots in the test output directory.
#include <gdk/gdkkeysyms.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tessaron/testing/async_test.h"
#include "tessaron/testing/scratch_directory.h"
#include "tessaron/testing/x_input.h"
#include "tessaron/testing/xvfb.h"
// Xlib's macros clash with GoogleTest's names: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;
using tessaron::testing::runFor;
using tessaron::testing::runUntil;

Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// The viewable top-level windows of the process, in stacking order (bottom first).
std::vector<Window> windowsOf(long pid) {
  // Another process's windows may go while they are read: such an X error is expected, not fatal.
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdkDisplay);
  struct PopTrap {
    GdkDisplay* display;
    ~PopTrap() { gdk_x11_display_error_trap_pop_ignored(display); }
  } popTrap{gdkDisplay};
  Display* display = xDisplay();
  Window root = DefaultRootWindow(display), rootReturn, parent, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> found;
  if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) return found;
  Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
      if (items == 1 && *reinterpret_cast<long*>(data) == pid) found.push_back(children[i]);
      XFree(data);
    }
  }
  if (children) XFree(children);
  return found;
}

// The viewable top-level window of the process, or 0.
Window windowOf(long pid) {
  auto windows = windowsOf(pid);
  return windows.empty() ? 0 : windows.front();
}

std::string titleOf(Window window) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(xDisplay(), window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

struct Rgb {
  int r, g, b;
};

class Program : public tessaron::testing::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    home_ = scratch_.path();
  }

  void TearDown() override {
    if (process_) {
      g_subprocess_send_signal(process_, SIGTERM);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
  }

  void start(std::vector<std::string> args = {}) {
    process_ = spawn(args);
    ASSERT_NE(process_, nullptr);
    pid_ = std::stol(g_subprocess_get_identifier(process_));
    ASSERT_TRUE(runUntil([&] { return (window_ = windowOf(pid_)) != 0; }, 20s)) << "the window never appeared";
  }

  GSubprocess* spawn(const std::vector<std::string>& args) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    // Its own preferences and its own link socket, whatever else runs on this machine.
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      std::string path = home_ + "/" + name;
      g_mkdir_with_parents(path.c_str(), 0700);
      g_subprocess_launcher_setenv(launcher, name, path.c_str(), TRUE);
    }
    std::vector<const char*> argv{TESSARON_DESKTOP_PATH};
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    EXPECT_NE(process, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
    return process;
  }

  // What the program's window shows now, as a pixbuf of the whole screen cut to the window.
  Rgb pixel(int x, int y) {
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(xDisplay(), window_, DefaultRootWindow(xDisplay()), x, y, &rootX, &rootY, &child);
    GdkPixbuf* screen = tessaron::testing::captureScreen(nullptr);
    unsigned value = tessaron::testing::pixelAt(screen, rootX, rootY);
    g_object_unref(screen);
    return {int(value >> 16) & 0xFF, int(value >> 8) & 0xFF, int(value) & 0xFF};
  }

  // The theme's primary colour (lime, or the desktop's accent): bright and coloured, unlike the
  // near-black pages, the grey cards and the white texts.
  static bool looksPrimary(Rgb c) {
    int high = std::max({c.r, c.g, c.b}), low = std::min({c.r, c.g, c.b});
    return high > 150 && high - low > 40;
  }

  void click(int x, int y) {
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(xDisplay(), window_, DefaultRootWindow(xDisplay()), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(xDisplay(), -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(xDisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(xDisplay(), 1, False, CurrentTime);
    XFlush(xDisplay());
    runFor(600ms);
  }

  void resize(int width, int height) {
    XResizeWindow(xDisplay(), window_, width, height);
    XFlush(xDisplay());
    runFor(800ms);
  }

  void pointAt(int x, int y) {
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(xDisplay(), window_, DefaultRootWindow(xDisplay()), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(xDisplay(), -1, rootX, rootY, CurrentTime);
    XFlush(xDisplay());
    runFor(300ms);
  }

  // What the window shows now (the caller unrefs it).
  GdkPixbuf* windowPicture() {
    int rootX = 0, rootY = 0;
    Window child;
    XWindowAttributes attributes;
    XGetWindowAttributes(xDisplay(), window_, &attributes);
    XTranslateCoordinates(xDisplay(), window_, DefaultRootWindow(xDisplay()), 0, 0, &rootX, &rootY, &child);
    GdkPixbuf* screen = tessaron::testing::captureScreen(nullptr);
    GdkPixbuf* part = gdk_pixbuf_new_subpixbuf(screen, rootX, rootY, attributes.width, attributes.height);
    GdkPixbuf* copy = gdk_pixbuf_copy(part);
    g_object_unref(part);
    g_object_unref(screen);
    return copy;
  }

  // Saves the program's window as <name>.png.
  void screenshot(const std::string& name) {
    int rootX = 0, rootY = 0;
    Window child;
    XWindowAttributes attributes;
    XGetWindowAttributes(xDisplay(), window_, &attributes);
    XTranslateCoordinates(xDisplay(), window_, DefaultRootWindow(xDisplay()), 0, 0, &rootX, &rootY, &child);
    GdkPixbuf* screen = tessaron::testing::captureScreen(nullptr);
    GdkPixbuf* part = gdk_pixbuf_new_subpixbuf(screen, rootX, rootY, attributes.width, attributes.height);
    std::string path = tessaron::testing::testOutputDirectory() + "/" + name + ".png";
    EXPECT_TRUE(gdk_pixbuf_save(part, path.c_str(), "png", nullptr, nullptr)) << path;
    g_object_unref(part);
    g_object_unref(screen);
  }

  tessaron::testing::ScratchDirectory scratch_{"tessaron-program"};
  std::string home_;
  GSubprocess* process_ = nullptr;
  long pid_ = 0;
  Window window_ = 0;
};

TEST_F(Program, SplashLandsOnTheReceiverMethodScreenThenHomeAndHelp) {
  start();
  // The tile fades in during the entrance; it shows before the animation has ended.
  ASSERT_TRUE(runUntil([&] { return looksPrimary(pixel(600, 285)); }, 5s));
  screenshot("program-splash-mid-animation");
  EXPECT_FALSE(looksPrimary(pixel(200, 600)));

  runFor(2500ms);
  screenshot("program-receiver-method");
  // The method screen's brand mark: the lime logo tile right of the Home button.
  EXPECT_TRUE(looksPrimary(pixel(218, 56)));

  click(180, 53);  // Home
  screenshot("program-home-1280");
  EXPECT_TRUE(looksPrimary(pixel(122, 48)));  // brand mark of the home screen, 1040 wide and centred
  resize(460, 720);
  screenshot("program-home-460");
  EXPECT_TRUE(looksPrimary(pixel(18, 40)));  // compact margins of 16

  resize(1280, 720);
  click(1084, 48);  // Help
  screenshot("program-help");
  EXPECT_FALSE(looksPrimary(pixel(122, 48)));  // the brand mark is gone: the help screen is shown
}

TEST_F(Program, OpenedWithAPairingLinkAsksBeforeItConnects) {
  start({"tessaron://connect?host=192.168.1.20&port=8090&token=Abcdefghijklmnopqrstuvwx&transport=wifi"});
  // The camera screen asks in a dialog of its own over the window; the splash did not take over.
  Window dialog = 0;
  ASSERT_TRUE(runUntil(
      [&] {
        auto windows = windowsOf(pid_);
        dialog = windows.size() == 2 ? windows.back() : 0;
        return dialog != 0;
      },
      10s))
      << "no confirmation appeared";
  EXPECT_EQ(titleOf(dialog), "Connect to Camera?");
  runFor(500ms);
  screenshot("program-opened-with-pairing-link");
}

TEST_F(Program, ALaterStartHandsItsLinkToTheRunningWindowAndEnds) {
  start();
  runFor(2500ms);  // past the splash, on the receiver method screen
  GSubprocess* second =
      spawn({"tessaron://connect?host=192.168.1.20&port=8090&token=Abcdefghijklmnopqrstuvwx&transport=wifi"});
  ASSERT_NE(second, nullptr);
  const long secondPid = std::stol(g_subprocess_get_identifier(second));
  bool sawWindow = false;
  // The identifier goes once the process has ended.
  ASSERT_TRUE(runUntil(
      [&] {
        sawWindow = sawWindow || windowOf(secondPid) != 0;
        return g_subprocess_get_identifier(second) == nullptr;
      },
      30s))  // generous: a loaded machine starts a program slowly
      << "the second start kept running";
  EXPECT_TRUE(g_subprocess_get_successful(second));
  EXPECT_FALSE(sawWindow);
  g_object_unref(second);
  // The running window asks about the pairing it was handed.
  Window dialog = 0;
  ASSERT_TRUE(runUntil(
      [&] {
        auto windows = windowsOf(pid_);
        dialog = windows.size() == 2 ? windows.back() : 0;
        return dialog != 0;
      },
      10s));
  EXPECT_EQ(titleOf(dialog), "Connect to Camera?");
  runFor(500ms);
  screenshot("program-link-handed-over");
}

TEST_F(Program, TabShowsARingOnTheFirstControlReturnTakesItAndCtrlQEnds) {
  start();
  runFor(2500ms);  // past the splash, on the receiver method screen
  // Without a window manager the keys go to the window under the pointer: it rests on empty page.
  pointAt(640, 700);
  GdkPixbuf* before = windowPicture();
  tessaron::testing::pressKey(GDK_KEY_Tab);
  runFor(400ms);
  GdkPixbuf* after = windowPicture();
  // Only the first control, the Home button, changed: a ring in the accent around it.
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, accent = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(after); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(after); ++x) {
      const unsigned was = tessaron::testing::pixelAt(before, x, y), now = tessaron::testing::pixelAt(after, x, y);
      if (was == now) continue;
      left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
      accent += looksPrimary(Rgb{int(now >> 16) & 0xFF, int(now >> 8) & 0xFF, int(now) & 0xFF});
    }
  }
  g_object_unref(before);
  g_object_unref(after);
  screenshot("program-first-control-focused");
  ASSERT_GE(right, 0) << "Tab showed nothing";
  EXPECT_LT(right - left, 64);
  EXPECT_LT(bottom - top, 64);
  EXPECT_LT(left, 240) << "the first control is at the start of the title row";
  EXPECT_GT(accent, 40);

  tessaron::testing::pressKey(GDK_KEY_Return);
  runFor(800ms);
  EXPECT_TRUE(looksPrimary(pixel(122, 48))) << "Home's brand mark";

  tessaron::testing::pressKey(GDK_KEY_q, GDK_CONTROL_MASK);
  ASSERT_TRUE(runUntil([&] { return g_subprocess_get_identifier(process_) == nullptr; }, 20s)) << "still running";
  EXPECT_TRUE(g_subprocess_get_successful(process_));
}

}  // namespace
