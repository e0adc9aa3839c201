/*
 * Gives window tests a private X server and session bus, plus helpers that wait for drawing and
 * capture pixels. ensureXvfb() starts both programs through startHelper(), points the environment
 * at them and then initialises GTK; later calls return the stored display name. After success the
 * helpers run on until the parent-death signal ends them with this process. XvfbTest calls it
 * before each test, so the tests of one program share a server.
 */
#include "tessaron/testing/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tessaron/testing/async_test.h"

namespace tessaron::testing {

namespace {

struct Helper {
  pid_t pid = -1;
  std::string log;
};
Helper xvfb;
Helper sessionBus;

void stop(Helper& helper) {
  // kill() takes 0 or -1 to mean many processes at once, so a helper that is not running must not
  // get that far.
  if (helper.pid <= 0) return;
  kill(helper.pid, SIGTERM);
  int status = 0;
  while (waitpid(helper.pid, &status, 0) == -1 && errno == EINTR) {
  }
  helper.pid = -1;
  if (!helper.log.empty()) unlink(helper.log.c_str());
}

std::string readLog(const Helper& helper) {
  std::ifstream in(helper.log);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts a helper program that writes one line (where it can be reached) to fd 3 once it is ready,
// and returns that line. The helper gets SIGTERM should this process die.
std::string startHelper(Helper& helper, const std::string& path, std::vector<std::string> args) {
  char logTemplate[] = "/tmp/tessaron-test-helper-XXXXXX";
  int logFd = mkstemp(logTemplate);
  if (logFd < 0) throw std::runtime_error("Cannot create a log file for " + path + ".");
  helper.log = logTemplate;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("Cannot create a pipe for " + path + ".");
  // Built before the fork, because allocating memory in the child is not async-signal-safe. args
  // is this function's own copy, which gives execv the writable strings its signature asks for.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("Cannot fork to start " + path + ".");
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, no death signal would come, so the changed parent
    // id is checked instead.
    if (getppid() != parent) _exit(127);
    // The log first: it may itself be fd 3. dup2 clears close-on-exec on the copies.
    dup2(logFd, 1);
    dup2(logFd, 2);
    dup2(fds[1], 3);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  // With the parent's copy of the write end closed, a helper that exits early causes end of file
  // instead of a wait until the deadline.
  close(fds[1]);
  close(logFd);
  helper.pid = pid;

  std::string line;
  const gint64 deadline = g_get_monotonic_time() + 15 * G_USEC_PER_SEC;
  while (true) {
    pollfd p{fds[0], POLLIN, 0};
    // The 15 seconds cover the whole line, not each byte: after 4 seconds poll() gets about 11000
    // ms.
    int remaining = static_cast<int>((deadline - g_get_monotonic_time()) / 1000);
    if (remaining <= 0 || poll(&p, 1, remaining) <= 0) break;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  close(fds[0]);
  if (line.empty()) {
    // Read before stop(), which deletes the log.
    std::string log = readLog(helper);
    stop(helper);
    throw std::runtime_error(path + " did not start: " + log);
  }
  // The helper can go on writing through its open descriptors. Clearing the name tells stop() that
  // there is no file left to delete.
  unlink(helper.log.c_str());
  helper.log.clear();
  return line;
}

// Returns the display name, such as ":5" when the server writes "5". -noreset keeps the server
// from resetting when its last client leaves.
std::string startXvfb() {
  gchar* program = g_find_program_in_path("Xvfb");
  if (!program) throw std::runtime_error("Xvfb is not installed (Debian package xvfb); window tests need it.");
  std::string path = program;
  g_free(program);
  // Xvfb picks a free display itself and writes its number once it accepts connections.
  return ":" +
         startHelper(xvfb, path, {"-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
}

// A session bus of the test's own: nothing reaches the user's session, and no bus is autolaunched
// for the X display (such a bus would outlive the test).
std::string startSessionBus() {
  gchar* program = g_find_program_in_path("dbus-daemon");
  if (!program) return "unix:path=/nonexistent/tessaron-test-no-session-bus";
  std::string path = program;
  g_free(program);
  return startHelper(sessionBus, path, {"--session", "--nofork", "--nopidfile", "--print-address=3"});
}

}  // namespace

std::string busAddress;

const std::string& ensureXvfb() {
  static std::string display;
  if (!display.empty()) return display;
  std::string started = startXvfb();
  busAddress = startSessionBus();
  // GTK reads these variables while it opens the display, so they are set before gtk_init_check().
  g_setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), TRUE);
  g_setenv("DISPLAY", started.c_str(), TRUE);
  g_setenv("GDK_BACKEND", "x11", TRUE);
  g_unsetenv("WAYLAND_DISPLAY");
  // No accessibility bus or settings daemon in a test session.
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  if (!gtk_init_check(nullptr, nullptr)) {
    stop(sessionBus);
    stop(xvfb);
    throw std::runtime_error("GTK cannot open the Xvfb display " + started + ".");
  }
  // Stored only now, so a call after a failure starts over instead of returning a display that GTK
  // could not open.
  display = started;
  return display;
}

const std::string& privateSessionBusAddress() { return busAddress; }

void XvfbTest::SetUp() {
  try {
    ensureXvfb();
  } catch (const std::exception& e) {
    // A fatal failure in SetUp keeps the test body from running without a display.
    FAIL() << e.what();
  }
}

bool waitUntilDrawn(GtkWidget* widget, std::chrono::milliseconds reaper) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  bool drawn = false;
  gulong handler = g_signal_connect_after(toplevel, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) {
                                            *static_cast<bool*>(flag) = true;
                                            return FALSE;
                                          }),
                                          &drawn);
  // A window that is already on screen may have no reason to draw again, so a fresh draw is
  // requested for the handler to see.
  if (gtk_widget_get_mapped(toplevel)) gtk_widget_queue_draw(toplevel);
  bool ok = runUntil([&] { return gtk_widget_get_mapped(toplevel) && drawn; }, reaper);
  // The handler writes to a local variable, so it has to be disconnected before returning, also
  // after a timeout.
  g_signal_handler_disconnect(toplevel, handler);
  if (ok) gdk_display_sync(gtk_widget_get_display(toplevel));
  return ok;
}

// A null window means the whole screen. The result is null when the toplevel has no GDK window
// yet; otherwise the caller owns the pixbuf.
GdkPixbuf* captureScreen(GtkWidget* window) {
  GdkWindow* source = window ? gtk_widget_get_window(gtk_widget_get_toplevel(window)) : gdk_get_default_root_window();
  if (!source) return nullptr;
  return gdk_pixbuf_get_from_window(source, 0, 0, gdk_window_get_width(source), gdk_window_get_height(source));
}

std::string saveScreenshot(GtkWidget* window, const std::string& name) {
  GdkPixbuf* pixbuf = captureScreen(window);
  if (!pixbuf) throw std::runtime_error("There is nothing to capture for screenshot " + name + ".");
  std::string path = testOutputDirectory() + "/" + name + ".png";
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = "Cannot save screenshot " + path + ": " + error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  return path;
}

// Packs the colour as 0xRRGGBB and ignores alpha, so 255, 0, 0 becomes 0xFF0000. The position is
// not checked and must lie inside the image. Rows are found by the rowstride because they may be
// padded.
unsigned pixelAt(GdkPixbuf* pixbuf, int x, int y) {
  const guchar* p =
      gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * gdk_pixbuf_get_n_channels(pixbuf);
  return (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | unsigned{p[2]};
}

}  // namespace tessaron::testing
