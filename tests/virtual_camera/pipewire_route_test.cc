// The PipeWire route for real: a private PipeWire and WirePlumber (own runtime directory, own
// session bus), the native side enabled with the real pipewiresink, and a separate consumer
// process that reads frames from the node "Tessaron Camera".
#include <gio/gio.h>
#include <glib.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <optional>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tessaron/platform/process_runner.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/scratch_directory.h"
#include "tessaron/virtual_camera/virtual_camera_side.h"
#include "test_sink.h"

namespace {

using tessaron::engine::ChannelRegistry;
using tessaron::engine::Value;
using tessaron::engine::ValueMap;
using tessaron::testing::await;
using tessaron::virtual_camera::VirtualCameraSide;

class PrivatePipeWire {
 public:
  // Empty when everything runs; otherwise why it could not start.
  std::string start() {
    scratch_.emplace("tessaron-pipewire");
    root_ = scratch_->path();
    runtime_ = root_ + "/run";
    g_mkdir_with_parents(runtime_.c_str(), 0700);
    for (const char* d : {"/config", "/state", "/data"}) g_mkdir_with_parents((root_ + d).c_str(), 0700);
    launcher_ = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    // The daemons die with the test even when it crashes, so nothing is left running.
    g_subprocess_launcher_set_child_setup(
        launcher_, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, nullptr);
    const std::string bus = "unix:path=" + runtime_ + "/bus";
    setenv("XDG_RUNTIME_DIR", runtime_);
    setenv("PIPEWIRE_RUNTIME_DIR", runtime_);
    setenv("XDG_CONFIG_HOME", root_ + "/config");
    setenv("XDG_STATE_HOME", root_ + "/state");
    setenv("XDG_DATA_HOME", root_ + "/data");
    setenv("DBUS_SESSION_BUS_ADDRESS", bus);
    g_unsetenv("PIPEWIRE_REMOTE");

    if (!spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus})) {
      return "dbus-daemon could not be started";
    }
    if (!waitFor(runtime_ + "/bus")) return "the private session bus did not come up";
    if (!spawn({"pipewire"})) return "pipewire could not be started";
    if (!tessaron::testing::runUntil(tessaron::virtual_camera::pipewireDaemonRunning, std::chrono::seconds(10))) {
      return "the private PipeWire daemon did not accept connections";
    }
    if (!spawn({"wireplumber"})) return "wireplumber could not be started";
    // WirePlumber needs a moment to connect and load its policy.
    tessaron::testing::runFor(std::chrono::milliseconds(1500));
    return {};
  }

  ~PrivatePipeWire() {
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
      g_subprocess_force_exit(*it);
      g_subprocess_wait(*it, nullptr, nullptr);
      g_object_unref(*it);
    }
    if (launcher_) g_object_unref(launcher_);
    for (auto& [name, value] : saved_) {
      if (value) {
        g_setenv(name.c_str(), value->c_str(), TRUE);
      } else {
        g_unsetenv(name.c_str());
      }
    }
    scratch_.reset();
  }

  const std::string& root() const { return root_; }

  // Ends the PipeWire daemon (the second process started), as a crash or log-out would.
  void killPipeWire() {
    if (processes_.size() < 2) return;
    g_subprocess_force_exit(processes_[1]);
    g_subprocess_wait(processes_[1], nullptr, nullptr);
  }

  // Starts PipeWire and WirePlumber anew, as the session does after a crash; empty when they run.
  std::string startPipeWireAgain() {
    if (processes_.size() >= 3) {
      g_subprocess_force_exit(processes_[2]);  // the old WirePlumber, left without its daemon
      g_subprocess_wait(processes_[2], nullptr, nullptr);
    }
    // Both come back before the program's main loop runs again, as socket activation starts them.
    if (!spawn({"pipewire"})) return "pipewire could not be started again";
    const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!tessaron::virtual_camera::pipewireDaemonRunning()) {
      if (g_get_monotonic_time() > until) return "the private PipeWire daemon did not come back";
      g_usleep(50'000);
    }
    if (!spawn({"wireplumber"})) return "wireplumber could not be started again";
    tessaron::testing::runFor(std::chrono::milliseconds(1500));
    return {};
  }

 private:
  void setenv(const std::string& name, const std::string& value) {
    const char* old = g_getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    g_setenv(name.c_str(), value.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher_, name.c_str(), value.c_str(), TRUE);
  }
  bool spawn(const std::vector<std::string>& argv) {
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher_, args.data(), nullptr);
    if (!process) return false;
    processes_.push_back(process);
    return true;
  }
  static bool waitFor(const std::string& path) {
    return tessaron::testing::runUntil([&] { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); },
                                       std::chrono::seconds(10));
  }

  std::optional<tessaron::testing::ScratchDirectory> scratch_;
  std::string root_;
  std::string runtime_;
  GSubprocessLauncher* launcher_ = nullptr;
  std::vector<GSubprocess*> processes_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PipeWireRouteTest, AnotherProgramReadsTessaronCameraFromPipeWire) {
  gst_init(nullptr, nullptr);
  if (!gst_element_factory_find("pipewiresink")) GTEST_SKIP() << "GStreamer's PipeWire plug-in is not installed.";
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;

  ChannelRegistry registry;
  VirtualCameraSide::Options options;
  options.paths.sysfsRoot = pipewire.root() + "/no-sysfs";
  options.paths.modulesRoot = pipewire.root() + "/no-modules";
  options.idleAfter = std::chrono::seconds(60);
  VirtualCameraSide side(registry, options);
  side.install();

  auto off = side.status();
  EXPECT_EQ(off.at("available"), Value(true)) << "PipeWire alone makes the camera available";
  EXPECT_EQ(off.at("installed"), Value(false));
  auto on = side.enable();
  ASSERT_EQ(on.at("enabled"), Value(true));
  EXPECT_EQ(on.at("message"), Value("Tessaron Camera is live in PipeWire."));

  side.setMirror(true);
  side.feeder().pushFrame(tessaron::testing::quadrantFrame(640, 360));

  const std::string output = pipewire.root() + "/frames.rgb";
  auto consumer =
      tessaron::runProcess({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=\"Tessaron Camera\"", "num-buffers=3",
                            "!", "videoconvert", "!", "video/x-raw,format=RGB", "!", "filesink", "location=" + output});
  auto result = await(consumer, std::chrono::seconds(30));
  ASSERT_EQ(result.exitCode, 0) << result.standardError << result.standardOutput;

  const std::string frames = readFile(output);
  const std::size_t frameBytes = 1280u * 720u * 3u;
  ASSERT_EQ(frames.size(), 3 * frameBytes) << "three frames of 1280×720 were expected";
  // The last frame, mirrored: green at the top left, red at the top right, white at the bottom left.
  const std::string last = frames.substr(2 * frameBytes);
  auto at = [&](int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(last.data()) + (static_cast<std::size_t>(y) * 1280 + x) * 3;
    return tessaron::testing::Rgb{p[0], p[1], p[2]};
  };
  EXPECT_TRUE(near(at(320, 180), tessaron::testing::Rgb{0, 255, 0})) << describe(at(320, 180));
  EXPECT_TRUE(near(at(960, 180), tessaron::testing::Rgb{255, 0, 0})) << describe(at(960, 180));
  EXPECT_TRUE(near(at(320, 540), tessaron::testing::Rgb{255, 255, 255})) << describe(at(320, 540));

  auto disabled = side.disable();
  EXPECT_EQ(disabled.at("enabled"), Value(false));
}

TEST(PipeWireRouteTest, DaemonThatGoesAwayEndsTheRouteWithoutHarm) {
  gst_init(nullptr, nullptr);
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;

  ChannelRegistry registry;
  VirtualCameraSide::Options options;
  options.paths.sysfsRoot = pipewire.root() + "/no-sysfs";
  options.paths.modulesRoot = pipewire.root() + "/no-modules";
  VirtualCameraSide side(registry, options);
  ASSERT_EQ(side.enable().at("enabled"), Value(true));

  pipewire.killPipeWire();
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return side.feeder().routeCount() == 0; }, std::chrono::seconds(20)));
  auto status = side.status();
  EXPECT_EQ(status.at("enabled"), Value(false));
  EXPECT_EQ(status.at("available"), Value(false));
  EXPECT_EQ(status.at("message"),
            Value("Tessaron Camera needs the v4l2loopback driver, and PipeWire is not running. Set up Tessaron Camera "
                  "to install the driver."));
}

TEST(PipeWireRouteTest, TheNodeReturnsWhenTheDaemonComesBackWithoutEnablingAgain) {
  gst_init(nullptr, nullptr);
  if (!gst_element_factory_find("pipewiresink")) GTEST_SKIP() << "GStreamer's PipeWire plug-in is not installed.";
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;

  ChannelRegistry registry;
  VirtualCameraSide::Options options;
  options.paths.sysfsRoot = pipewire.root() + "/no-sysfs";
  options.paths.modulesRoot = pipewire.root() + "/no-modules";
  options.idleAfter = std::chrono::seconds(60);
  VirtualCameraSide side(registry, options);
  side.install();
  ASSERT_EQ(side.enable().at("enabled"), Value(true));
  side.feeder().pushFrame(tessaron::testing::quadrantFrame(640, 360));

  pipewire.killPipeWire();
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return side.feeder().routeCount() == 0; }, std::chrono::seconds(20)));
  if (auto reason = pipewire.startPipeWireAgain(); !reason.empty()) GTEST_SKIP() << reason;
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return side.feeder().routeCount() == 1; }, std::chrono::seconds(20)))
      << "the node did not return: " << *side.status().at("message").getIf<std::string>();
  auto status = side.status();
  EXPECT_EQ(status.at("enabled"), Value(true));
  EXPECT_EQ(status.at("message"), Value("Tessaron Camera is live in PipeWire."));
  // The new daemon lists the node again. Not yet shown here: a reader of the returned node getting a
  // picture (see docs/reliability.md).
  auto nodes = await(tessaron::runProcess({"pw-cli", "ls", "Node"}), std::chrono::seconds(10));
  EXPECT_NE(nodes.standardOutput.find("node.name = \"Tessaron Camera\""), std::string::npos) << nodes.standardOutput;
  side.disable();
}

}  // namespace
