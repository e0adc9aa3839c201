/*
 * Runs programs on a throwaway Xvfb display and lets a test work them from outside: xdotool sends
 * the input, import takes the pictures, zbarimg reads a QR code. runTool carries all of these
 * helper calls and waits for each to end. A Program needs an XServer that is already up, since it
 * takes the display and the place of its log from it. What the program did is then read back from
 * that log, by picking out its "Status: " lines afresh on each question.
 */
#include "tessaron/testing/desktop_program.h"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tessaron/testing/async_test.h"
#include "tessaron/testing/test_paths.h"

namespace tessaron::testing {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Runs a tool to its end on the given X display; its standard output, or nothing when it failed.
std::optional<std::string> runTool(const std::vector<std::string>& argv, const std::string& display) {
  // Only standard output is captured. DISPLAY is set on the launcher, so the test's own
  // environment stays as it is.
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  g_subprocess_launcher_setenv(launcher, "DISPLAY", display.c_str(), TRUE);
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), nullptr);
  g_object_unref(launcher);
  if (!process) return std::nullopt;
  char* out = nullptr;
  // Reads until the tool closes its output and waits for its end, so a long output cannot fill the
  // pipe and block it. The exit status may be asked only of a process that exited by itself, which
  // is why get_if_exited comes first; a tool ended by a signal counts as failed.
  const bool ran = g_subprocess_communicate_utf8(process, nullptr, nullptr, &out, nullptr, nullptr);
  const bool ok = ran && g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
  std::string text = out ? out : "";
  g_free(out);
  g_object_unref(process);
  if (!ok) return std::nullopt;
  return text;
}

XServer::XServer(std::string outputPrefix) : outputPrefix_(std::move(outputPrefix)) {
  int fds[2];
  if (!g_unix_open_pipe(fds, FD_CLOEXEC, nullptr)) throw std::runtime_error("no pipe");
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE);
  // The launcher now owns the write end and hands it to Xvfb as descriptor 3, the number named
  // after -displayfd.
  g_subprocess_launcher_take_fd(launcher, fds[1], 3);
  const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr};
  process_ = g_subprocess_launcher_spawnv(launcher, argv, nullptr);
  // Freeing the launcher closes this process's copy of the write end. Without that, the read below
  // would wait forever if Xvfb died before writing, because the pipe would never report its end.
  g_object_unref(launcher);
  if (!process_) throw std::runtime_error("Xvfb could not be started");
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not say its display");
  display_ = ":" + number;
}

XServer::~XServer() {
  // The wait after the kill reaps the process, so the server is gone when the destructor returns.
  g_subprocess_force_exit(process_);
  g_subprocess_wait(process_, nullptr, nullptr);
  g_object_unref(process_);
}

std::string XServer::outputPath(const std::string& name) const {
  return testOutputDirectory() + "/" + outputPrefix_ + name;
}

// The caller owns the returned picture. It is null when import fails or the file cannot be loaded;
// a second shot with the same name replaces the first file.
GdkPixbuf* XServer::screenshot(const std::string& name) const {
  const std::string path = outputPath(name + ".png");
  if (!runTool({"import", "-window", "root", path}, display_)) return nullptr;
  return gdk_pixbuf_new_from_file(path.c_str(), nullptr);
}

void XServer::click(int x, int y) const {
  runTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, display_);
}

void XServer::point(int x, int y) const {
  runTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, display_);
}

void XServer::key(const std::string& keys) const { runTool({"xdotool", "key", keys}, display_); }

Program::Program(const std::string& name, const XServer& x, std::vector<std::string> command, const std::string& home)
    : log_(x.outputPath(name + ".log")) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  // Each variable gets a folder of the same name under home, such as home/XDG_DATA_HOME.
  // writePreferences builds its path on this naming, so the two must change together.
  for (const char* variable :
       {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const std::string path = home + "/" + variable;
    g_mkdir_with_parents(path.c_str(), 0700);
    g_subprocess_launcher_setenv(launcher, variable, path.c_str(), TRUE);
  }
  g_subprocess_launcher_setenv(launcher, "DISPLAY", x.display().c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "GDK_BACKEND", "x11", TRUE);
  g_subprocess_launcher_setenv(launcher, "G_MESSAGES_DEBUG", "Tessaron", TRUE);
  // Only PipeWire's cameras: the machine's own V4L2 devices stay out of the test.
  g_subprocess_launcher_setenv(launcher, "GST_PLUGIN_FEATURE_RANK", "v4l2deviceprovider:NONE", TRUE);
  // The launcher appends: an earlier run's log must not count as this one's statuses.
  g_unlink(log_.c_str());
  g_unlink((log_ + ".err").c_str());
  g_subprocess_launcher_set_stdout_file_path(launcher, log_.c_str());
  g_subprocess_launcher_set_stderr_file_path(launcher, (log_ + ".err").c_str());
  std::vector<const char*> argv;
  for (const auto& a : command) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), nullptr);
  g_object_unref(launcher);
}

Program::~Program() {
  if (!process_) return;
  // SIGTERM leaves the program the chance to shut down by itself; the wait lasts until it has
  // ended.
  g_subprocess_send_signal(process_, SIGTERM);
  g_subprocess_wait(process_, nullptr, nullptr);
  g_object_unref(process_);
}

std::string Program::log() const { return readFile(log_); }

std::vector<std::string> Program::statuses() const {
  std::vector<std::string> found;
  std::istringstream lines(readFile(log_));
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find("Status: ");
    // 8 is the length of "Status: ", so a line ending in Status: "Ready" gives "Ready" with its
    // quotes. Lines without the marker are skipped.
    if (at != std::string::npos) found.push_back(line.substr(at + 8));
  }
  return found;
}

int Program::timesShown(const std::string& message) const {
  int n = 0;
  // The quotes make the match exact at both ends: Ready does not count a status "Ready to pair".
  // Each status adds at most one, however often it holds the message.
  for (const auto& s : statuses()) n += s.find("\"" + message + "\"") != std::string::npos;
  return n;
}

std::string Program::lastStatus() const {
  auto all = statuses();
  return all.empty() ? "(none)" : all.back();
}

void writePreferences(const std::string& home, const std::string& json) {
  // XDG_DATA_HOME is a literal folder name here, the one Program creates and passes on. An
  // existing preferences file is overwritten.
  const std::string directory = home + "/XDG_DATA_HOME/com.vantrelo.tessaron";
  g_mkdir_with_parents(directory.c_str(), 0700);
  std::ofstream(directory + "/preferences.json") << json;
}

// How many of the sampled pixels differ between two pictures of the same size, in a rectangle.
int changedPixels(GdkPixbuf* a, GdkPixbuf* b, int x0, int y0, int x1, int y1) {
  // The channel count and row stride are taken from a and used for b as well, so both pictures
  // must share one layout, and the rectangle must lie inside them.
  int changed = 0;
  const int channels = gdk_pixbuf_get_n_channels(a), stride = gdk_pixbuf_get_rowstride(a);
  const guchar* pa = gdk_pixbuf_get_pixels(a);
  const guchar* pb = gdk_pixbuf_get_pixels(b);
  // Every fourth pixel in both directions is sampled: a 100x100 rectangle gives 25 x 25 = 625
  // samples, the highest possible result.
  for (int y = y0; y < y1; y += 4) {
    for (int x = x0; x < x1; x += 4) {
      const guchar* p = pa + y * stride + x * channels;
      const guchar* q = pb + y * stride + x * channels;
      // The differences of red, green and blue are added up. 20 in each makes 60 and still counts
      // as equal; 61 counts as changed.
      if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 60) ++changed;
    }
  }
  return changed;
}

// The pairing link shown as a QR code on the display, read from a screenshot.
std::string pairingLinkOn(const XServer& x, const std::string& name) {
  std::string link;
  // Takes a new screenshot on each try until a code can be read. If none is read in 30 seconds,
  // link is still empty and that is what the caller gets.
  runUntil(
      [&] {
        GdkPixbuf* shot = x.screenshot(name);
        if (!shot) return false;
        g_object_unref(shot);
        auto text = runTool({"zbarimg", "--raw", "-q", x.screenshotPath(name)}, x.display());
        if (!text || text->empty()) return false;
        // Only the first line is kept, without its line break, when several codes are found.
        link = text->substr(0, text->find('\n'));
        return true;
      },
      30s);
  return link;
}

}  // namespace tessaron::testing
