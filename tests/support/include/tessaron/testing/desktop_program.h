// The real tessaron-desktop run as a user runs it: on an X server of its own, in a network
// namespace, with a home of its own; its screen read from screenshots (zbarimg for the QR code) and
// its statuses from its debug log. Screenshots and logs go under the test output directory, each
// name after the X server's prefix.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaron::testing {

// Runs a tool to its end on the given X display; its standard output, or nothing when it failed.
std::optional<std::string> runTool(const std::vector<std::string>& argv, const std::string& display);

// An X server of its own (Xvfb picks a free display and tells it through a pipe).
class XServer {
 public:
  explicit XServer(std::string outputPrefix);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }
  // testOutputDirectory()/<prefix><name>.
  std::string outputPath(const std::string& name) const;

  // The whole screen, saved under the test output directory; null when it could not be taken.
  GdkPixbuf* screenshot(const std::string& name) const;
  std::string screenshotPath(const std::string& name) const { return outputPath(name + ".png"); }
  void click(int x, int y) const;
  void point(int x, int y) const;
  void key(const std::string& keys) const;

 private:
  std::string outputPrefix_;
  GSubprocess* process_ = nullptr;
  std::string display_;
};

// One tessaron-desktop in a network namespace, on an X server, with its own preference files and
// its own link socket; its debug log goes to <prefix><name>.log.
class Program {
 public:
  Program(const std::string& name, const XServer& x, std::vector<std::string> command, const std::string& home);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return process_ != nullptr; }
  bool running() const { return process_ && g_subprocess_get_identifier(process_) != nullptr; }
  // The statuses the program went through, in order.
  std::vector<std::string> statuses() const;
  // The number of times a status with this message was entered.
  int timesShown(const std::string& message) const;
  std::string lastStatus() const;
  // The whole debug log so far.
  std::string log() const;

 private:
  std::string log_;
  GSubprocess* process_ = nullptr;
};

// The preference file of a home that Program runs with.
void writePreferences(const std::string& home, const std::string& json);

// How many of the sampled pixels differ between two pictures of the same size, in a rectangle.
int changedPixels(GdkPixbuf* a, GdkPixbuf* b, int x0, int y0, int x1, int y1);

// The text of the QR code shown on the display, read from a screenshot; empty after 30 s without one.
std::string pairingLinkOn(const XServer& x, const std::string& name);

}  // namespace tessaron::testing
