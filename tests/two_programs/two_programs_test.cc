// Two real programs, as two users would run them: a receiver and a camera, each in its own network
// namespace (joined by a cable) and on its own X server, with preferences of their own. The camera
// computer has one camera (a PipeWire camera node showing a moving ball); the receiver publishes
// "Tessaron Camera" into the same PipeWire. Everything is done through the screens: the QR code is
// read from a screenshot, the confirmation and the stage controls are clicked (positions in the
// 1280×720 window), and the statuses come from the programs' debug log.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pipewire_camera.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/desktop_program.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/private_pipewire.h"
#include "tessaron/testing/scratch_directory.h"
#include "tessaron/testing/test_paths.h"

namespace tessaron::testing {
namespace {

using namespace std::chrono_literals;

std::string outputPath(const std::string& name) { return testOutputDirectory() + "/two-programs-" + name; }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A camera as PipeWire lists one: a Video/Source node with the camera role, showing a moving ball.
class PipeWireTestCamera {
 public:
  PipeWireTestCamera() {
    pipeline_ = gst_parse_launch(
        "videotestsrc is-live=true pattern=ball background-color=0xff2060c0 ! "
        "video/x-raw,format=YUY2,width=1920,height=1080,framerate=30/1 ! "
        "identity name=last",
        nullptr);
    GstElement* sink = virtual_camera::makePipeWireCameraSink("Desk Camera", 1920, 1080, 30, nullptr);
    gst_bin_add(GST_BIN(pipeline_), sink);
    GstElement* last = gst_bin_get_by_name(GST_BIN(pipeline_), "last");
    gst_element_link(last, sink);
    gst_object_unref(last);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~PipeWireTestCamera() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }

 private:
  GstElement* pipeline_ = nullptr;
};

// The centre of the theme's primary-coloured (filled) button inside a rectangle of the screen.
std::optional<std::pair<int, int>> primaryButtonIn(GdkPixbuf* screen, int x0, int y0, int x1, int y1) {
  const int channels = gdk_pixbuf_get_n_channels(screen), stride = gdk_pixbuf_get_rowstride(screen);
  const guchar* pixels = gdk_pixbuf_get_pixels(screen);
  long sx = 0, sy = 0, n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      const int high = std::max({p[0], p[1], p[2]}), low = std::min({p[0], p[1], p[2]});
      if (high > 150 && high - low > 40) sx += x, sy += y, ++n;
    }
  }
  if (n < 50) return std::nullopt;
  return std::make_pair(int(sx / n), int(sy / n));
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The geometry of the window with this exact title on the display.
std::optional<Geometry> windowNamed(const XServer& x, const std::string& title) {
  auto ids = runTool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, x.display());
  if (!ids || ids->empty()) return std::nullopt;
  const std::string id = ids->substr(0, ids->find('\n'));
  auto shell = runTool({"xdotool", "getwindowgeometry", "--shell", id}, x.display());
  if (!shell) return std::nullopt;
  Geometry g;
  std::istringstream lines(*shell);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (name == "X") g.x = value;
    if (name == "Y") g.y = value;
    if (name == "WIDTH") g.width = value;
    if (name == "HEIGHT") g.height = value;
  }
  return g;
}

// Frames read from the "Tessaron Camera" node by a separate consumer, made small, one file each.
constexpr int kReadFrames = 45;
std::optional<std::string> framesOfTessaronCamera(const std::string& path) {
  return runTool({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=Tessaron Camera",
                  "num-buffers=" + std::to_string(kReadFrames), "!", "videoconvert", "!", "videoscale", "!",
                  "video/x-raw,format=RGB,width=320,height=180", "!", "multifilesink", "location=" + path + "-%d.rgb"},
                 "");
}

bool looksPrimary(GdkPixbuf* screen, int x, int y) {
  const guchar* p =
      gdk_pixbuf_get_pixels(screen) + y * gdk_pixbuf_get_rowstride(screen) + x * gdk_pixbuf_get_n_channels(screen);
  const int high = std::max({p[0], p[1], p[2]}), low = std::min({p[0], p[1], p[2]});
  return high > 150 && high - low > 40;
}

// The test camera's background colour (0x2060c0), against the stage's black.
bool showsPicture(GdkPixbuf* screen, int x, int y) {
  const guchar* p =
      gdk_pixbuf_get_pixels(screen) + y * gdk_pixbuf_get_rowstride(screen) + x * gdk_pixbuf_get_n_channels(screen);
  return p[2] > 140 && p[0] < 90;
}

// Answers "Connect to Camera?" with a click on its Connect button.
bool confirmConnection(const XServer& x, const std::string& shotName) {
  std::optional<Geometry> dialog;
  if (!runUntil([&] { return (dialog = windowNamed(x, "Connect to Camera\\?")).has_value(); }, 30s)) {
    ADD_FAILURE() << "the camera never asked to connect";
    return false;
  }
  runFor(800ms);
  GdkPixbuf* shot = x.screenshot(shotName);
  if (!shot) return false;
  auto button = primaryButtonIn(shot, dialog->x, dialog->y, dialog->x + dialog->width, dialog->y + dialog->height);
  g_object_unref(shot);
  if (!button) {
    ADD_FAILURE() << "no Connect button in the dialog";
    return false;
  }
  x.click(button->first, button->second);
  return true;
}

// While a phone is live the pairing panel's code square shows a phone symbol in the primary colour
// (the code it used is spent); the clean preview has only the picture's black bar there.
bool showsPhoneSymbol(GdkPixbuf* screen) {
  for (int y = 340; y < 460; ++y) {
    for (int x = 1070; x < 1110; ++x) {
      if (looksPrimary(screen, x, y)) return true;
    }
  }
  return false;
}

TEST(TwoPrograms, PairThroughTheScreensStreamAndPairAgain) {
  gst_init(nullptr, nullptr);
  if (!gst_element_factory_find("pipewiresrc")) GTEST_SKIP() << "GStreamer's PipeWire plug-in is not installed.";
  for (const char* tool : {"Xvfb", "xdotool", "zbarimg", "import"}) {
    if (!g_find_program_in_path(tool)) GTEST_SKIP() << tool << " is not installed.";
  }
  ScratchDirectory scratch("tessaron-two-programs");
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;
  VethPair cable;
  PipeWireTestCamera deskCamera;
  XServer receiverScreen("two-programs-"), cameraScreen("two-programs-");

  const std::string program = bundleDirectory() + "/tessaron-desktop";
  const std::string receiverHome = scratch.path() + "/receiver", cameraHome = scratch.path() + "/camera";
  writePreferences(receiverHome,
                   R"({"preferredRole": "receiver", "launchDirectly": true, "defaultTransport": "wifi"})");
  // A computer without a microphone: the picture is what is checked.
  writePreferences(cameraHome, R"({"sendVideoEnabled": true, "audioEnabled": false})");

  auto receiver = std::make_unique<Program>("receiver", receiverScreen, cable.commandIn(VethPair::Side::A, {program}),
                                            receiverHome);
  ASSERT_TRUE(receiver->started());

  // The receiver opens straight on "/receiver/wifi": its QR code carries the link to it.
  const std::string link = pairingLinkOn(receiverScreen, "1-receiver-waiting");
  ASSERT_FALSE(link.empty()) << "no QR code could be read; last status " << receiver->lastStatus();
  EXPECT_NE(link.find("host=" + cable.addressA()), std::string::npos) << link;

  auto camera = std::make_unique<Program>("camera", cameraScreen, cable.commandIn(VethPair::Side::B, {program, link}),
                                          cameraHome);
  ASSERT_TRUE(camera->started());
  ASSERT_TRUE(confirmConnection(cameraScreen, "2-camera-asks"));

  ASSERT_TRUE(runUntil([&] { return camera->timesShown("Live to receiver") == 1; }, 60s)) << camera->lastStatus();
  ASSERT_TRUE(runUntil([&] { return receiver->timesShown("Camera is live") == 1; }, 30s)) << receiver->lastStatus();
  runFor(2s);
  GdkPixbuf* first = receiverScreen.screenshot("3-receiver-live");
  cameraScreen.screenshot("3-camera-live");
  runFor(700ms);
  GdkPixbuf* second = receiverScreen.screenshot("4-receiver-live-later");
  ASSERT_TRUE(first && second);
  EXPECT_GT(changedPixels(first, second, 0, 100, 1280, 720), 20) << "the receiver's picture does not move";
  g_object_unref(first);
  g_object_unref(second);

  // Other programs read the received picture from PipeWire, and it moves there too.
  const std::string frames = outputPath("tessaron-camera");
  ASSERT_TRUE(framesOfTessaronCamera(frames).has_value());
  const std::string frameA = readFile(frames + "-0.rgb"),
                    frameB = readFile(frames + "-" + std::to_string(kReadFrames - 1) + ".rgb");
  ASSERT_FALSE(frameA.empty());
  ASSERT_EQ(frameA.size(), frameB.size());
  int differing = 0;
  for (std::size_t i = 0; i < frameA.size(); i += 3) differing += std::abs(frameA[i] - frameB[i]) > 40;
  EXPECT_GT(differing, 100) << "the picture in PipeWire does not move";

  // The receiver's stage controls, along the stage's bottom edge of the 1280×720 window.
  const int controlsY = 666, qualityX = 200, rotateX = 310, mirrorX = 358, fullscreenX = 470;
  auto receiverShot = [&](const std::string& name) {
    GdkPixbuf* shot = receiverScreen.screenshot(name);
    EXPECT_NE(shot, nullptr);
    return std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>(shot, g_object_unref);
  };

  // A quality asked for from the receiver's menu: the camera re-opens at it and the stream says so.
  auto beforeQuality = receiverShot("6-before-quality");
  receiverScreen.click(qualityX, controlsY);
  runFor(800ms);
  receiverShot("7-quality-menu");
  receiverScreen.click(193, 458);  // "720p 30 FPS", first of the four profiles
  ASSERT_TRUE(runUntil(
      [&] {
        runFor(500ms);
        auto now = receiverShot("7-after-quality");
        return changedPixels(beforeQuality.get(), now.get(), 130, 652, 290, 682) > 5;
      },
      30s))
      << "the stream's quality label did not change";
  cameraScreen.screenshot("7-camera-after-quality");
  EXPECT_EQ(camera->timesShown("Live to receiver"), 1) << camera->lastStatus();

  // Rotation turns the landscape picture upright: the stage's left edge goes black, its top shows picture.
  {
    auto before = receiverShot("8-before-rotation");
    EXPECT_TRUE(showsPicture(before.get(), 60, 380));
    EXPECT_FALSE(showsPicture(before.get(), 460, 100));
  }
  receiverScreen.click(rotateX, controlsY);
  runFor(1500ms);
  {
    auto turned = receiverShot("9-rotated");
    EXPECT_FALSE(showsPicture(turned.get(), 60, 380));
    EXPECT_TRUE(showsPicture(turned.get(), 460, 100));
  }

  // Mirror: the button lights up in the primary colour.
  {
    auto before = receiverShot("10-before-mirror");
    EXPECT_FALSE(looksPrimary(before.get(), mirrorX, controlsY));
  }
  receiverScreen.click(mirrorX, controlsY);
  runFor(800ms);
  {
    auto mirrored = receiverShot("11-mirrored");
    EXPECT_TRUE(looksPrimary(mirrored.get(), mirrorX, controlsY));
  }

  // The clean preview: only the picture, the pairing panel and the controls gone; a double click leaves.
  receiverScreen.click(fullscreenX, controlsY);
  runFor(1500ms);
  {
    auto clean = receiverShot("12-clean-preview");
    EXPECT_FALSE(showsPhoneSymbol(clean.get())) << "the pairing panel is still shown";
  }
  runTool({"xdotool", "mousemove", "640", "360", "click", "--repeat", "2", "--delay", "80", "1"},
          receiverScreen.display());
  runFor(1500ms);
  {
    auto back = receiverShot("13-after-clean-preview");
    EXPECT_TRUE(showsPhoneSymbol(back.get())) << "the pairing panel did not come back";
  }

  // The phone's program ends: the receiver says so (after waiting up to 30 s for it to come back,
  // when it ended without a goodbye). Its code was used up by the first pairing, so a new receiver
  // start shows a new one.
  camera.reset();
  ASSERT_TRUE(runUntil([&] { return receiver->timesShown("Phone disconnected. Ready to pair again.") == 1; }, 45s))
      << receiver->lastStatus();
  runFor(1s);
  receiverScreen.screenshot("14-receiver-phone-gone");
  receiver = std::make_unique<Program>("receiver-again", receiverScreen, cable.commandIn(VethPair::Side::A, {program}),
                                       receiverHome);
  const std::string secondLink = pairingLinkOn(receiverScreen, "14-receiver-started-again");
  ASSERT_FALSE(secondLink.empty());
  EXPECT_NE(secondLink, link) << "the code did not change";

  // A second pairing with the new code.
  camera = std::make_unique<Program>("camera-again", cameraScreen,
                                     cable.commandIn(VethPair::Side::B, {program, secondLink}), cameraHome);
  ASSERT_TRUE(confirmConnection(cameraScreen, "15-camera-asks-again"));
  ASSERT_TRUE(runUntil([&] { return camera->timesShown("Live to receiver") == 1; }, 60s)) << camera->lastStatus();
  ASSERT_TRUE(runUntil([&] { return receiver->timesShown("Camera is live") == 1; }, 30s)) << receiver->lastStatus();
  runFor(2s);
  receiverScreen.screenshot("16-receiver-live-again");
  cameraScreen.screenshot("16-camera-live-again");
}

}  // namespace
}  // namespace tessaron::testing
