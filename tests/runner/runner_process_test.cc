// The real tessaron-desktop, started as a user would, on the test's own X server.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"
// Xlib's macros (None, Bool, Status) clash with GoogleTest's names: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

using tessaron::testing::runUntil;

// A pid of 0 means that the window carries no usable _NET_WM_PID property.
struct ShownWindow {
  Window id;
  long pid;
};

// Kept apart from the function below, which holds the X error trap around it, so an early return
// from the listing cannot leave the trap in place.
std::vector<ShownWindow> listShownTessaronWindows(Display* display);

// Top-level windows titled "Tessaron" that are on screen, with the process that owns each.
std::vector<ShownWindow> shownTessaronWindows() {
  // A window may vanish between the listing and the questions about it; that X error is expected.
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdkDisplay);
  auto found = listShownTessaronWindows(gdk_x11_display_get_xdisplay(gdkDisplay));
  gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
  return found;
}

std::vector<ShownWindow> listShownTessaronWindows(Display* display) {
  Window root = DefaultRootWindow(display);
  Window rootReturn;
  Window parent;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<ShownWindow> found;
  // XQueryTree lists only the direct children of the root. That is enough here because no window
  // manager runs that would put application windows into frames.
  if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) return found;
  Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // Skips windows that vanished since the listing as well as those that exist but are not
    // mapped.
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    char* name = nullptr;
    if (!XFetchName(display, children[i], &name) || !name) continue;
    bool ours = std::string(name) == "Tessaron";
    XFree(name);
    if (!ours) continue;
    long pid = 0;
    Atom type;
    int format;
    unsigned long items;
    unsigned long after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
      // Xlib hands over 32-bit property items as an array of long, even where long has 64 bits, so
      // the value must be read as a long.
      if (items == 1) pid = *reinterpret_cast<long*>(data);
      XFree(data);
    }
    found.push_back({children[i], pid});
  }
  if (children) XFree(children);
  return found;
}

class RunnerProcessTest : public tessaron::testing::XvfbTest {
 protected:
  // The kill comes first, or the wait could last forever; the wait then makes sure that the
  // process and its window are gone before the next test counts windows.
  void TearDown() override {
    for (GSubprocess* p : processes_) {
      g_subprocess_force_exit(p);
      g_subprocess_wait(p, nullptr, nullptr);
      g_object_unref(p);
    }
  }

  // The returned pointer is borrowed: processes_ holds the reference and TearDown releases it. A
  // failed start is reported here and gives null. The variables in env are added to the
  // environment inherited from the test.
  GSubprocess* start(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    for (auto& [k, v] : env) g_subprocess_launcher_setenv(launcher, k.c_str(), v.c_str(), TRUE);
    std::vector<const char*> argv{TESSARON_DESKTOP_PATH};
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* p = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    EXPECT_NE(p, nullptr) << (error ? error->message : "");
    if (p) processes_.push_back(p);
    return p;
  }

  // Only for a running process: GLib returns a null identifier once the process has ended.
  static long pidOf(GSubprocess* p) { return std::stol(g_subprocess_get_identifier(p)); }

  std::vector<GSubprocess*> processes_;
};

TEST_F(RunnerProcessTest, TwoStartsOpenTwoIndependentWindows) {
  auto env = std::vector<std::pair<std::string, std::string>>{{"TESSARON_APP_LIBRARY", TEST_RECORDER_APP_PATH}};
  GSubprocess* first = start({}, env);
  GSubprocess* second = start({}, env);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(runUntil([] { return shownTessaronWindows().size() == 2; }, std::chrono::seconds(20)));
  // Compared as a set because the order of the windows in the listing is not fixed; two different
  // pids also prove that the second start did not merely open a window in the first process.
  std::set<long> owners;
  for (const auto& w : shownTessaronWindows()) owners.insert(w.pid);
  EXPECT_EQ(owners, (std::set<long>{pidOf(first), pidOf(second)}));
  tessaron::testing::saveScreenshot(nullptr, "runner-two-windows");

  // Closing one leaves the other running.
  g_subprocess_send_signal(first, SIGTERM);
  ASSERT_TRUE(runUntil([] { return shownTessaronWindows().size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(shownTessaronWindows()[0].pid, pidOf(second));
}

struct ProcessCase {
  std::vector<std::string> args;
};

class RunnerArgumentsTest : public RunnerProcessTest, public ::testing::WithParamInterface<ProcessCase> {};

TEST_P(RunnerArgumentsTest, ReachTheEngineWithTheSwitchesSet) {
  // The test's own pid in the name keeps runs in parallel apart, and the file is removed first so
  // that a leftover record cannot satisfy the check.
  std::string record = tessaron::testing::testOutputDirectory() + "/runner-record-" + std::to_string(getpid()) + ".txt";
  std::remove(record.c_str());
  // What the environment held before is overwritten by main.
  GSubprocess* p = start(GetParam().args, {{"TESSARON_APP_LIBRARY", TEST_RECORDER_APP_PATH},
                                           {"TESSARON_TEST_RECORD_FILE", record},
                                           {"TESSARON_ENGINE_SWITCHES", "3"},
                                           {"TESSARON_ENGINE_SWITCH_1", "something-else"}});
  ASSERT_NE(p, nullptr);
  // The shown window serves as the sign that the application library has run and written its
  // record.
  ASSERT_TRUE(runUntil([&] { return shownTessaronWindows().size() == 1; }, std::chrono::seconds(20)));
  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  // For the arguments "--", "--version" and "--help" this gives argc=3 followed by three lines,
  // one for each. The single switch replaces the count of 3 that the environment held at the
  // start.
  std::string expected = "switches=1\ngpu-video-renderer-off=1\nargc=" + std::to_string(GetParam().args.size()) + "\n";
  for (const auto& a : GetParam().args) expected += a + "\n";
  EXPECT_EQ(text.str(), expected);
  std::remove(record.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, RunnerArgumentsTest,
                         ::testing::Values(ProcessCase{{}}, ProcessCase{{"--gapplication-service", "x y", "-v"}},
                                           // After "--", even the program's own options are the application's.
                                           ProcessCase{{"--", "--version", "--help"}}));

TEST_F(RunnerProcessTest, MissingApplicationLibraryShowsTheWindowWithASentence) {
  GSubprocess* p = start({}, {{"TESSARON_APP_LIBRARY", "/nonexistent/libtessaron_app.so"}});
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(runUntil([] { return shownTessaronWindows().size() == 1; }, std::chrono::seconds(20)));
  // A program that gives up after showing its window would need a moment to end, so the check
  // waits 300 ms.
  tessaron::testing::runFor(std::chrono::milliseconds(300));
  // The identifier becomes null when the process ends, so a value here means that it still runs.
  EXPECT_NE(g_subprocess_get_identifier(p), nullptr) << "the program ended";
  tessaron::testing::saveScreenshot(nullptr, "runner-missing-application-library");
}

}  // namespace
