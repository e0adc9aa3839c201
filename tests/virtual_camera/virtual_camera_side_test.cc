/*
 * Tests the native half of the virtual camera against a made-up system: a scratch tree takes the
 * place of sysfs, /dev and the kernel's modules, and test sinks take the place of the v4l2 and
 * PipeWire outputs. The first groups check how the device, the driver and the PipeWire daemon are
 * found. The main group builds a VirtualCameraSide from options that point at this system, enables
 * it and reads the status sentence, the feeder's routes and the pictures in the sinks. Calls over
 * the channel need install() first. The last test looks the side up in the engine's own list.
 */
#include "tessaron/virtual_camera/virtual_camera_side.h"

#include <glib.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "tessaron/engine/native_side.h"
#include "tessaron/engine/video_sink_registry.h"
#include "tessaron/platform/errors.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/scratch_directory.h"
#include "test_sink.h"

namespace {

using tessaron::engine::ChannelRegistry;
using tessaron::engine::ChannelSide;
using tessaron::engine::MethodChannel;
using tessaron::engine::Value;
using tessaron::engine::ValueMap;
using tessaron::testing::await;
using tessaron::testing::Picture;
using tessaron::testing::Rgb;
using tessaron::testing::TestSink;
using tessaron::virtual_camera::findLoopbackDevice;
using tessaron::virtual_camera::loopbackModuleAvailable;
using tessaron::virtual_camera::SystemPaths;
using tessaron::virtual_camera::VirtualCameraSide;
using tessaron::virtual_camera::VirtualCameraStatus;

class Scratch {
 public:
  Scratch() {
    paths_.sysfsRoot = root_ + "/sys";
    paths_.devRoot = root_ + "/dev";
    paths_.modulesRoot = root_ + "/lib/modules";
    // A fixed release keeps the modules path the same on whatever kernel the tests run.
    paths_.kernelRelease = "6.1.0-test-amd64";
    g_mkdir_with_parents((root_ + "/sys/class/video4linux").c_str(), 0755);
    g_mkdir_with_parents((root_ + "/dev").c_str(), 0755);
  }

  void write(const std::string& relative, const std::string& content) const {
    std::string full = root_ + "/" + relative;
    gchar* dir = g_path_get_dirname(full.c_str());
    g_mkdir_with_parents(dir, 0755);
    g_free(dir);
    std::ofstream(full) << content;
  }
  // A video device as sysfs and /dev show it; name empty leaves the name attribute out.
  void addVideo(int number, const std::string& name) const {
    std::string entry = "video" + std::to_string(number);
    g_mkdir_with_parents((root_ + "/sys/class/video4linux/" + entry).c_str(), 0755);
    // sysfs ends an attribute with a newline, so the search has to strip it before comparing
    // names.
    if (!name.empty()) write("sys/class/video4linux/" + entry + "/name", name + "\n");
    // An ordinary empty file: opening it works, but it cannot answer as a video device.
    write("dev/" + entry, "");
  }
  // Takes away the sysfs entry alone and leaves the file in dev, so code that went by the node's
  // existence would still see the old device.
  void removeVideo(int number) const {
    tessaron::testing::removeTree(root_ + "/sys/class/video4linux/video" + std::to_string(number));
  }
  std::string dev(int number) const { return root_ + "/dev/video" + std::to_string(number); }

  const SystemPaths& paths() const { return paths_; }
  const std::string& root() const { return root_; }

 private:
  tessaron::testing::ScratchDirectory scratch_{"tessaron-vcam-side"};
  // Initialised from scratch_, so it must stay below it; members are initialised in the order of
  // declaration.
  std::string root_ = scratch_.path();
  SystemPaths paths_;
};

// --- finding the device ------------------------------------------------------------------------

TEST(LoopbackDeviceTest, FindsTheDeviceNamedTessaronCameraAmongOthers) {
  Scratch scratch;
  scratch.addVideo(0, "Integrated Camera: Integrated C");
  scratch.addVideo(1, "Integrated Camera: Integrated C");
  scratch.addVideo(10, "OBS Virtual Camera");
  scratch.addVideo(4, "Tessaron Camera");
  auto device = findLoopbackDevice(scratch.paths());
  ASSERT_TRUE(device);
  EXPECT_EQ(device->node, scratch.dev(4));
  EXPECT_EQ(device->name, "Tessaron Camera");
}

TEST(LoopbackDeviceTest, SimilarNamesDoNotCount) {
  Scratch scratch;
  // A name counts when it matches whole and in the same case; a longer name with the right
  // beginning is another device.
  scratch.addVideo(2, "Tessaron Camera 2");
  scratch.addVideo(3, "tessaron camera");
  scratch.addVideo(5, "");  // no name attribute, and the node is no video device
  EXPECT_FALSE(findLoopbackDevice(scratch.paths()));
}

TEST(LoopbackDeviceTest, LowestNumberWinsWhenTwoCarryTheName) {
  Scratch scratch;
  // The numbers are compared as numbers: sorted as text, video12 would come before video9 and the
  // wrong device would win.
  scratch.addVideo(12, "Tessaron Camera");
  scratch.addVideo(9, "Tessaron Camera");
  EXPECT_EQ(findLoopbackDevice(scratch.paths())->node, scratch.dev(9));
}

TEST(LoopbackDeviceTest, NoVideoClassAtAllFindsNothing) {
  SystemPaths paths;
  paths.sysfsRoot = "/nonexistent-sysfs";
  EXPECT_FALSE(findLoopbackDevice(paths));
}

// A field left empty creates nothing; otherwise loadedDir is a directory made below the root and
// modulesDep the content of modules.dep for the fixed kernel release.
struct ModuleCase {
  const char* name;
  std::string loadedDir;
  std::string modulesDep;
  bool available;
};

class LoopbackModuleTest : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(LoopbackModuleTest, ModuleIsUsableWhenLoadedOrInstalledForThisKernel) {
  Scratch scratch;
  const auto& c = GetParam();
  if (!c.loadedDir.empty()) g_mkdir_with_parents((scratch.root() + "/" + c.loadedDir).c_str(), 0755);
  if (!c.modulesDep.empty()) scratch.write("lib/modules/6.1.0-test-amd64/modules.dep", c.modulesDep);
  EXPECT_EQ(loopbackModuleAvailable(scratch.paths()), c.available);
}

// Loaded needs no modules.dep, as the directory in sys/module is enough. In BuiltByDkms the second
// line names v4l2loopback.ko.xz, so a compressed module in updates/dkms counts; OnlyOtherModules
// has just videodev, which is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopbackModuleTest,
    ::testing::Values(ModuleCase{"Loaded", "sys/module/v4l2loopback", "", true},
                      ModuleCase{"BuiltByDkms", "",
                                 "kernel/drivers/media/v4l2-core/videodev.ko.xz: kernel/drivers/media/mc/mc.ko.xz\n"
                                 "updates/dkms/v4l2loopback.ko.xz: kernel/drivers/media/v4l2-core/videodev.ko.xz\n",
                                 true},
                      ModuleCase{"OnlyOtherModules", "", "kernel/drivers/media/v4l2-core/videodev.ko.xz:\n", false},
                      ModuleCase{"AnotherKernelOnly", "", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

class PipeWireSocketTest : public ::testing::Test {
 protected:
  // These variables belong to the whole process, so their values are kept as copies and put back
  // by the destructor. The two PipeWire ones are then unset, because they would change the name or
  // directory that is tried; XDG_RUNTIME_DIR points at the scratch directory.
  PipeWireSocketTest() {
    for (const char* name : {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
      const char* v = g_getenv(name);
      // An unset variable is kept as nullopt and not as an empty text, since the destructor must
      // unset it again and not set it to nothing.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    g_unsetenv("PIPEWIRE_REMOTE");
    g_unsetenv("PIPEWIRE_RUNTIME_DIR");
    g_setenv("XDG_RUNTIME_DIR", dir_.c_str(), TRUE);
  }
  ~PipeWireSocketTest() override {
    if (fd_ >= 0) close(fd_);
    for (auto& [name, value] : saved_) {
      if (value) {
        g_setenv(name.c_str(), value->c_str(), TRUE);
      } else {
        g_unsetenv(name.c_str());
      }
    }
  }
  // Puts a listening socket at path, whose directory must exist. Nothing accepts: with a backlog
  // of 4 a client can connect all the same. A failed assertion ends this method alone, and the
  // calling test goes on.
  void listen(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd_, 4), 0);
  }
  tessaron::testing::ScratchDirectory scratch_{"tessaron-pw"};
  std::string dir_ = scratch_.path();
  int fd_ = -1;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PipeWireSocketTest, DaemonListeningOnTheRuntimeSocketCounts) {
  EXPECT_FALSE(tessaron::virtual_camera::pipewireDaemonRunning());
  listen(dir_ + "/pipewire-0");
  EXPECT_TRUE(tessaron::virtual_camera::pipewireDaemonRunning());
}

TEST_F(PipeWireSocketTest, StaleSocketWithoutADaemonDoesNotCount) {
  listen(dir_ + "/pipewire-0");
  // Closing leaves the socket's file behind, as after a crash, and connecting to it is refused.
  // The file alone must not count as a daemon.
  close(fd_);
  fd_ = -1;
  EXPECT_TRUE(g_file_test((dir_ + "/pipewire-0").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(tessaron::virtual_camera::pipewireDaemonRunning());
}

TEST_F(PipeWireSocketTest, RemoteNameAndRuntimeDirectoryAreHonoured) {
  g_mkdir_with_parents((dir_ + "/pw").c_str(), 0700);
  // XDG_RUNTIME_DIR still points at the directory above, which has no socket, so a true answer
  // needs both variables: the directory, and the name other-remote in place of pipewire-0.
  listen(dir_ + "/pw/other-remote");
  g_setenv("PIPEWIRE_REMOTE", "other-remote", TRUE);
  g_setenv("PIPEWIRE_RUNTIME_DIR", (dir_ + "/pw").c_str(), TRUE);
  EXPECT_TRUE(tessaron::virtual_camera::pipewireDaemonRunning());
}

// --- the native side with test sinks -------------------------------------------------------------

class VirtualCameraSideTest : public ::testing::Test {
 protected:
  // GStreamer has to be initialised before the fixture's sinks are made.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  // The functions capture the fixture, so a side made from these options must be destroyed before
  // it; the tests keep theirs as local variables.
  VirtualCameraSide::Options options() {
    VirtualCameraSide::Options o;
    o.paths = scratch_.paths();
    o.pipewireRunning = [this] { return pipewire_; };
    o.makeDeviceSink = [this](const std::string& node) {
      // One entry for each sink made, which lets a test see how often and for which node the side
      // opened the device.
      deviceNodes_.push_back(node);
      return deviceSink_.bin();
    };
    // As if a consumer streamed from the node.
    o.makePipeWireSink = [this](std::shared_ptr<tessaron::virtual_camera::RouteDemand> demand) {
      demand->set(true);
      return pipewireSink_.bin();
    };
    o.publishMicrophone = [] { return nullptr; };
    o.format = {320, 180, 30, "YUY2"};
    o.idleAfter = std::chrono::seconds(30);
    return o;
  }

  static std::string message(const VirtualCameraStatus& status) { return status.message.value_or(std::string()); }
  // An unset flag reads as false, so checks with flag() do not tell unset from false.
  static bool flag(const std::optional<bool>& value) { return value == true; }

  Scratch scratch_;
  bool pipewire_ = false;
  TestSink deviceSink_;
  TestSink pipewireSink_;
  std::vector<std::string> deviceNodes_;
  ChannelRegistry registry_;
};

TEST_F(VirtualCameraSideTest, NothingOnTheSystemSaysWhatIsMissing) {
  VirtualCameraSide side(registry_, options());
  auto status = side.status();
  EXPECT_FALSE(flag(status.available));
  EXPECT_FALSE(flag(status.installed));
  EXPECT_FALSE(flag(status.enabled));
  EXPECT_EQ(message(status),
            "Tessaron Camera needs the v4l2loopback driver, and PipeWire is not running. Set up Tessaron Camera to "
            "install the driver.");
  auto enabled = side.enable();
  EXPECT_FALSE(flag(enabled.enabled));
  EXPECT_EQ(message(enabled), message(status));
  EXPECT_FALSE(side.feeder().isRunning());
}

TEST_F(VirtualCameraSideTest, ModuleWithoutDeviceLeavesTheSentenceToTheApplication) {
  g_mkdir_with_parents((scratch_.root() + "/sys/module/v4l2loopback").c_str(), 0755);
  VirtualCameraSide side(registry_, options());
  auto status = side.status();
  EXPECT_TRUE(flag(status.available));
  EXPECT_FALSE(flag(status.installed));
  EXPECT_FALSE(flag(status.enabled));
  EXPECT_EQ(status.message, std::nullopt);
}

TEST_F(VirtualCameraSideTest, DeviceSwitchedOffNamesTheDevice) {
  scratch_.addVideo(7, "Tessaron Camera");
  VirtualCameraSide side(registry_, options());
  auto status = side.status();
  EXPECT_TRUE(flag(status.available));
  EXPECT_TRUE(flag(status.installed));
  EXPECT_FALSE(flag(status.enabled));
  EXPECT_EQ(message(status), "Tessaron Camera is set up on " + scratch_.dev(7) + " and switched off.");
}

TEST_F(VirtualCameraSideTest, EnablingFeedsTheDeviceAndDisablingStops) {
  scratch_.addVideo(7, "Tessaron Camera");
  VirtualCameraSide side(registry_, options());
  auto status = side.enable();
  EXPECT_TRUE(flag(status.enabled));
  EXPECT_EQ(message(status), "Tessaron Camera is live on " + scratch_.dev(7) + ".");
  EXPECT_EQ(deviceNodes_, std::vector<std::string>{scratch_.dev(7)});
  Picture picture;
  // Nobody reads the device and no video arrives: it gets the one frame that gives it its format.
  ASSERT_TRUE(deviceSink_.latest(picture, 0));
  EXPECT_EQ(picture.width, 320);

  // Asking again changes nothing.
  EXPECT_TRUE(flag(side.enable().enabled));
  // A second enable must not make a second sink for the node, or the device would be opened twice.
  EXPECT_EQ(deviceNodes_.size(), 1u);
  EXPECT_EQ(side.feeder().routeCount(), 1);

  auto off = side.disable();
  EXPECT_FALSE(flag(off.enabled));
  EXPECT_FALSE(side.feeder().isRunning());
  EXPECT_EQ(side.feeder().routeCount(), 0);
}

TEST_F(VirtualCameraSideTest, PipeWireAloneMakesTheCameraAvailableWithoutAnyModule) {
  pipewire_ = true;
  VirtualCameraSide side(registry_, options());
  // installed speaks of the loopback device, so it stays false, while the running PipeWire is
  // enough for available.
  auto off = side.status();
  EXPECT_TRUE(flag(off.available));
  EXPECT_FALSE(flag(off.installed));
  EXPECT_EQ(message(off),
            "Tessaron Camera is switched off. It can appear in PipeWire now; apps that need a video device see it "
            "after the one-time setup.");
  auto on = side.enable();
  EXPECT_TRUE(flag(on.enabled));
  EXPECT_EQ(message(on), "Tessaron Camera is live in PipeWire.");
  Picture picture;
  EXPECT_TRUE(pipewireSink_.latest(picture));
}

TEST_F(VirtualCameraSideTest, BothRoutesLiveAreNamedTogether) {
  pipewire_ = true;
  scratch_.addVideo(3, "Tessaron Camera");
  VirtualCameraSide side(registry_, options());
  auto on = side.enable();
  EXPECT_TRUE(flag(on.enabled));
  EXPECT_EQ(message(on), "Tessaron Camera is live on " + scratch_.dev(3) + " and in PipeWire.");
  EXPECT_EQ(side.feeder().routeCount(), 2);
}

TEST_F(VirtualCameraSideTest, DeviceThatCannotBeFedIsASentenceAndPipeWireCarriesOn) {
  pipewire_ = true;
  scratch_.addVideo(3, "Tessaron Camera");
  auto o = options();
  // The program's own v4l2sink, on a node that is a plain file.
  o.makeDeviceSink = nullptr;
  VirtualCameraSide side(registry_, o);
  auto on = side.enable();
  EXPECT_TRUE(flag(on.enabled));
  const std::string expectedStart =
      "Tessaron Camera is live in PipeWire. Tessaron Camera could not feed " + scratch_.dev(3) + ": ";
  // The reason after this beginning comes from the failed sink and can differ between systems, so
  // it is not compared.
  EXPECT_EQ(message(on).rfind(expectedStart, 0), 0u) << message(on);
  // The reason may end with a period of its own; the sentence must end with one and not two.
  EXPECT_EQ(message(on).back(), '.');
  EXPECT_EQ(message(on).find(".."), std::string::npos) << message(on);
}

TEST_F(VirtualCameraSideTest, DeviceTakenByAnotherProgramIsSaidSo) {
  scratch_.addVideo(3, "Tessaron Camera");
  VirtualCameraSide side(registry_, options());
  ASSERT_TRUE(flag(side.enable().enabled));
  // Posts the error that a busy device gives on the sink's bin, in place of a real second program.
  // The message takes its own copy of the error, so this one is freed here.
  GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY, "Device is busy");
  gst_element_post_message(deviceSink_.bin(), gst_message_new_error(GST_OBJECT(deviceSink_.bin()), error, "busy"));
  g_error_free(error);
  // The message is handled by the main loop, so the loop has to run until the route is gone; 10
  // seconds is the limit.
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return side.feeder().routeCount() == 0; }, std::chrono::seconds(10)));
  auto status = side.status();
  EXPECT_FALSE(flag(status.enabled));
  EXPECT_EQ(message(status),
            scratch_.dev(3) + " is in use by another program. Close that program, then enable Tessaron Camera again.");
  EXPECT_FALSE(side.feeder().isRunning());
  // Enabling again is the retry.
  auto again = side.enable();
  EXPECT_TRUE(flag(again.enabled));
  EXPECT_EQ(message(again), "Tessaron Camera is live on " + scratch_.dev(3) + ".");
}

TEST_F(VirtualCameraSideTest, DeviceThatAppearsLaterIsFedOnTheNextStatus) {
  g_mkdir_with_parents((scratch_.root() + "/sys/module/v4l2loopback").c_str(), 0755);
  VirtualCameraSide side(registry_, options());
  // Enabling fails for want of a device, but the wish is remembered: the later status() finds the
  // device and starts feeding it. Asking for the status can therefore change what runs.
  EXPECT_FALSE(flag(side.enable().enabled));
  scratch_.addVideo(8, "Tessaron Camera");
  auto status = side.status();
  EXPECT_TRUE(flag(status.enabled));
  EXPECT_EQ(message(status), "Tessaron Camera is live on " + scratch_.dev(8) + ".");
}

TEST_F(VirtualCameraSideTest, DeviceRenumberedIsFollowed) {
  scratch_.addVideo(2, "Tessaron Camera");
  VirtualCameraSide side(registry_, options());
  ASSERT_TRUE(flag(side.enable().enabled));
  // The old node stays in dev without its sysfs entry. status() has to notice that the name moved
  // from 2 to 5 and make a new sink; deviceNodes_ shows both, in that order.
  scratch_.removeVideo(2);
  scratch_.addVideo(5, "Tessaron Camera");
  auto status = side.status();
  EXPECT_TRUE(flag(status.enabled));
  EXPECT_EQ(deviceNodes_, (std::vector<std::string>{scratch_.dev(2), scratch_.dev(5)}));
}

// "checkVideoApps" on a computer with nothing: no driver, no PipeWire, no session bus and no sound
// service to ask (both addresses point at nothing, so nothing is started on the way).
TEST_F(VirtualCameraSideTest, CheckOfVideoAppsAnswersOnTheChannelWithOneSentencePerPart) {
  const std::string bus = g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  const std::string pulse = g_getenv("PULSE_SERVER") ? g_getenv("PULSE_SERVER") : "";
  g_setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + scratch_.root() + "/no-bus").c_str(), TRUE);
  g_setenv("PULSE_SERVER", ("unix:" + scratch_.root() + "/no-pulse").c_str(), TRUE);
  auto o = options();
  // Neither directory is created, so whatever is looked up below them is absent, no matter what
  // the computer has installed.
  o.systemRoot = scratch_.root() + "/root";
  o.home = scratch_.root() + "/home";
  VirtualCameraSide side(registry_, o);
  side.install();
  MethodChannel channel(tessaron::virtual_camera::kChannelName, ChannelSide::application, registry_);
  auto answer = await(channel.invokeMethod("checkVideoApps"), std::chrono::seconds(20));
  // Restored before the assertions, since a failed ASSERT leaves the test at once.
  for (const auto& [name, value] : {std::pair{"DBUS_SESSION_BUS_ADDRESS", bus}, std::pair{"PULSE_SERVER", pulse}}) {
    if (value.empty()) {
      g_unsetenv(name);
    } else {
      g_setenv(name, value.c_str(), TRUE);
    }
  }
  ASSERT_TRUE(answer.is<tessaron::engine::ValueList>());
  // The order of the sentences is part of the result: device apps, PipeWire apps, portal,
  // microphone.
  EXPECT_EQ(*answer.getIf<tessaron::engine::ValueList>(),
            (tessaron::engine::ValueList{
                "The v4l2loopback driver is missing, so Zoom, Teams, Discord, Skype and most browsers do not see "
                "Tessaron Camera. Press \u201cSet up Tessaron Camera\u201d to install it.",
                "PipeWire is not running, so OBS Studio's PipeWire source, Flatpak apps and browsers that read "
                "PipeWire cameras do not see Tessaron Camera.",
                "The camera portal is missing, so Flatpak apps see Tessaron Camera only when they may use all "
                "devices. Install xdg-desktop-portal and the back end for your desktop.",
                "Tessaron Microphone is not in PipeWire now. It appears while the virtual camera is enabled and "
                "PipeWire runs."}));
}

TEST_F(VirtualCameraSideTest, ChannelCarriesTheMethodTableAndTheReceivedPicture) {
  pipewire_ = true;
  VirtualCameraSide side(registry_, options());
  side.install();
  MethodChannel channel(tessaron::virtual_camera::kChannelName, ChannelSide::application, registry_);

  auto status = await(channel.invokeMethod("getStatus"));
  ASSERT_TRUE(status.is<ValueMap>());
  EXPECT_EQ(*status.find("enabled"), Value(false));
  auto on = await(channel.invokeMethod("enable"));
  EXPECT_EQ(*on.find("enabled"), Value(true));

  await(channel.invokeMethod("setRotation", ValueMap{{"rotation", 180}}));
  await(channel.invokeMethod("setMirror", ValueMap{{"mirror", true}}));
  // What the application routes to the sink the side offers under its channel's name reaches the
  // camera, turned and mirrored: after a half turn and a flip, the top-left red quadrant ends at the
  // bottom-left.
  auto input = tessaron::engine::VideoSinkRegistry::shared().find(tessaron::virtual_camera::kChannelName);
  ASSERT_TRUE(input);
  (*input)(tessaron::testing::quadrantFrame(160, 90));
  Picture picture;
  ASSERT_TRUE(pipewireSink_.latest(picture));
  // A half turn and a left-right flip add up to an up-down flip: red goes from top-left to
  // bottom-right and then to bottom-left. The 160x90 frame is doubled to 320x180, so (80, 135) is
  // the middle of the bottom-left quadrant and (240, 45) that of the top-right one.
  EXPECT_TRUE(near(picture.at(80, 135), Rgb{255, 0, 0})) << describe(picture.at(80, 135));
  EXPECT_TRUE(near(picture.at(240, 45), Rgb{255, 255, 255})) << describe(picture.at(240, 45));

  // The framing's part of that picture: its right half, white over green, pillar-boxed.
  await(channel.invokeMethod("setCrop", ValueMap{{"left", 0.5}, {"top", 0}, {"right", 1.0}, {"bottom", 1}}));
  (*input)(tessaron::testing::quadrantFrame(160, 90));
  ASSERT_TRUE(pipewireSink_.latest(picture, 10));
  // The right half of a 160x90 frame is 80x90. Fitted to the height of 180 it becomes 160x180,
  // centred from x = 80 to 240: x = 160 lies in the picture and x = 20 in the black bar on the
  // left.
  EXPECT_TRUE(near(picture.at(160, 45), Rgb{255, 255, 255})) << describe(picture.at(160, 45));
  EXPECT_TRUE(near(picture.at(160, 135), Rgb{0, 255, 0})) << describe(picture.at(160, 135));
  EXPECT_TRUE(near(picture.at(20, 90), Rgb{0, 0, 0})) << describe(picture.at(20, 90));

  auto off = await(channel.invokeMethod("disable"));
  EXPECT_EQ(*off.find("enabled"), Value(false));
}

enum class BadArguments { none, rotationAsText, mirrorAsNumber, cropWithoutBottom, cropAsText, cropNotANumber };

struct BadCall {
  const char* method;
  BadArguments arguments;
};

// The crop cases each spoil one thing in the map: an edge is left out, a text stands for a number,
// or a value is NaN, which is a number by type and so passes a check of the kind alone.
Value argumentsFor(BadArguments kind) {
  ValueMap map;
  switch (kind) {
    case BadArguments::none:
      return Value();
    case BadArguments::rotationAsText:
      map.emplace("rotation", "90");
      break;
    case BadArguments::mirrorAsNumber:
      map.emplace("mirror", 1);
      break;
    case BadArguments::cropWithoutBottom:
      map = ValueMap{{"left", 0.1}, {"top", 0.1}, {"right", 0.9}};
      break;
    case BadArguments::cropAsText:
      map = ValueMap{{"left", "0"}, {"top", 0.1}, {"right", 0.9}, {"bottom", 0.9}};
      break;
    case BadArguments::cropNotANumber:
      map = ValueMap{{"left", std::nan("")}, {"top", 0.1}, {"right", 0.9}, {"bottom", 0.9}};
      break;
  }
  return map;
}

class VirtualCameraSideBadCallTest : public VirtualCameraSideTest, public ::testing::WithParamInterface<BadCall> {};

TEST_P(VirtualCameraSideBadCallTest, MalformedCallsAreErrorReplies) {
  VirtualCameraSide side(registry_, options());
  side.install();
  MethodChannel channel(tessaron::virtual_camera::kChannelName, ChannelSide::application, registry_);
  EXPECT_THROW(await(channel.invokeMethod(GetParam().method, argumentsFor(GetParam().arguments))),
               tessaron::PlatformException);
}

// Null arguments are wrong for the methods that set something, though getStatus and enable are
// called without arguments elsewhere. startRecording is refused for its name. The handler is
// installed, so these are error replies and not an absent native side.
INSTANTIATE_TEST_SUITE_P(
    Calls, VirtualCameraSideBadCallTest,
    ::testing::Values(BadCall{"setRotation", BadArguments::none}, BadCall{"setRotation", BadArguments::rotationAsText},
                      BadCall{"setMirror", BadArguments::mirrorAsNumber}, BadCall{"setMirror", BadArguments::none},
                      BadCall{"setCrop", BadArguments::none}, BadCall{"setCrop", BadArguments::cropWithoutBottom},
                      BadCall{"setCrop", BadArguments::cropAsText}, BadCall{"setCrop", BadArguments::cropNotANumber},
                      BadCall{"startRecording", BadArguments::none}));

TEST_F(VirtualCameraSideTest, RemovedSideNoLongerAnswers) {
  {
    // The inner block destroys the side while registry_ lives on. Both entries have to go with it:
    // a handler left behind would refer to a destroyed side, and the sink registry is shared by
    // the whole process.
    VirtualCameraSide side(registry_, options());
    side.install();
  }
  EXPECT_FALSE(registry_.hasHandler(ChannelSide::native, tessaron::virtual_camera::kChannelName));
  EXPECT_FALSE(tessaron::engine::VideoSinkRegistry::shared().find(tessaron::virtual_camera::kChannelName));
}

}  // namespace

namespace {

TEST(VirtualCameraRegistrationTest, EngineInstallsTheSideOnItsChannelRegistry) {
  const auto& sides = tessaron::engine::nativeSides();
  auto it = std::find_if(sides.begin(), sides.end(), [](const auto& side) { return side.name == "virtual_camera"; });
  ASSERT_NE(it, sides.end());
  ChannelRegistry registry;
  tessaron::engine::Host host;
  host.channels = &registry;
  it->install(host);
  ASSERT_TRUE(registry.hasHandler(ChannelSide::native, tessaron::virtual_camera::kChannelName));
  MethodChannel channel(tessaron::virtual_camera::kChannelName, ChannelSide::application, registry);
  auto status = await(channel.invokeMethod("getStatus"));
  ASSERT_TRUE(status.is<ValueMap>());
  // The side installed here is not given a scratch system, so the value of available can differ
  // between computers; just its type is checked. enabled is false as nothing has switched the
  // camera on.
  EXPECT_TRUE(status.find("available") && status.find("available")->is<bool>());
  EXPECT_EQ(*status.find("enabled"), Value(false));
  registry.removeHandler(ChannelSide::native, tessaron::virtual_camera::kChannelName);
}

}  // namespace
