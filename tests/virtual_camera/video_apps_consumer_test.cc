// "Tessaron Camera" and "Tessaron Microphone" as the apps people use read them: Firefox ESR and
// Chromium take cameras from PipeWire only through the camera portal of xdg-desktop-portal, and
// microphones through PipeWire's PulseAudio service. Everything runs on a private display, session
// bus, PipeWire, WirePlumber, pipewire-pulse and portal; the native side publishes the nodes.
#include <gio/gio.h>
#include <glib.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chromium.h"
#include "tessaron/platform/process_runner.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/private_pipewire.h"
#include "tessaron/testing/test_paths.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/virtual_camera/virtual_camera_side.h"
#include "test_sink.h"
#include "webrtc_test_support.h"

namespace {

using nlohmann::json;
using tessaron::engine::ChannelRegistry;
using tessaron::testing::await;
using tessaron::testing::PrivatePipeWire;
using tessaron::testing::Rgb;
using tessaron::virtual_camera::VirtualCameraSide;

enum class Browser { firefox, chromium };

std::string nameOf(Browser browser) { return browser == Browser::firefox ? "firefox" : "chromium"; }

std::string pageUrl() {
  return "file://" + tessaron::testing::sourceDirectory() + "/tests/virtual_camera/consumer_page.html";
}

// Firefox ESR headless with a fresh profile: its PipeWire camera switch on, no permission prompt,
// and the page's console on standard output. It runs one task of the page and prints the result.
class Firefox {
 public:
  static constexpr const char* kBinary = "/usr/bin/firefox-esr";

  explicit Firefox(const std::string& profile) {
    g_mkdir_with_parents(profile.c_str(), 0700);
    std::ofstream prefs(profile + "/user.js");
    prefs << "user_pref(\"media.webrtc.camera.allow-pipewire\", true);\n"
             "user_pref(\"media.navigator.permission.disabled\", true);\n"
             "user_pref(\"media.autoplay.default\", 0);\n"
             "user_pref(\"devtools.console.stdout.content\", true);\n"
             "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
             "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
             "user_pref(\"app.update.disabledForTesting\", true);\n"
             "user_pref(\"network.captive-portal-service.enabled\", false);\n";
    profile_ = profile;
  }

  ~Firefox() {
    if (!process_) return;
    // The browser and its content processes share its process group.
    if (const char* id = g_subprocess_get_identifier(process_)) kill(-std::stoi(id), SIGKILL);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }

  // The page's result of `task(arguments…)`: {"value": …} or {"error": "…"}.
  json run(const std::string& task, const json& arguments) {
    gchar* escaped = g_uri_escape_string(arguments.dump().c_str(), nullptr, FALSE);
    const std::string url = pageUrl() + "#" + task + "=" + escaped;
    g_free(escaped);
    const std::string log = tessaron::testing::testOutputDirectory() + "/firefox-" + task + ".log";
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
    g_subprocess_launcher_set_child_setup(
        launcher,
        [](gpointer) {
          setpgid(0, 0);
          prctl(PR_SET_PDEATHSIG, SIGKILL);
        },
        nullptr, nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawn(launcher, &error, kBinary, "--headless", "--no-remote", "--profile",
                                           profile_.c_str(), url.c_str(), nullptr);
    g_object_unref(launcher);
    if (!process_) {
      std::string why = error->message;
      g_error_free(error);
      return {{"error", "firefox-esr did not start: " + why}};
    }
    auto output = std::make_shared<std::string>();
    readLines(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_)), output);
    const std::string marker = "TESSARON-RESULT ";
    tessaron::testing::runUntil([&] { return output->find(marker) != std::string::npos; }, std::chrono::seconds(60));
    std::ofstream(log) << *output;
    const auto at = output->find(marker);
    if (at == std::string::npos) return {{"error", "Firefox printed no result; its output is in " + log}};
    const auto end = output->find_first_of("\"\n", at + marker.size());
    gchar* text = g_uri_unescape_string(output->substr(at + marker.size(), end - at - marker.size()).c_str(), nullptr);
    json result = json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    return result;
  }

 private:
  static void readLines(GDataInputStream* lines, std::shared_ptr<std::string> output) {
    struct Reading {
      GDataInputStream* lines;
      std::shared_ptr<std::string> output;
    };
    g_data_input_stream_read_line_async(
        lines, G_PRIORITY_DEFAULT, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          auto* reading = static_cast<Reading*>(data);
          gchar* line = g_data_input_stream_read_line_finish(reading->lines, result, nullptr, nullptr);
          if (line) {
            *reading->output += std::string(line) + "\n";
            g_free(line);
            readLines(reading->lines, reading->output);
          } else {
            g_object_unref(reading->lines);
          }
          delete reading;
        },
        new Reading{lines, std::move(output)});
  }

  std::string profile_;
  GSubprocess* process_ = nullptr;
};

// Runs one task of the page in the browser and gives its value; a failure of the page fails the test.
json runInBrowser(Browser browser, const PrivatePipeWire& pipewire, const std::string& task, const json& arguments) {
  if (browser == Browser::firefox) {
    Firefox firefox(pipewire.root() + "/firefox-profile");
    json result = firefox.run(task, arguments);
    if (!result.contains("value")) ADD_FAILURE() << "Firefox: " << result.dump();
    return result.value("value", json());
  }
  // libwebrtc's PipeWire camera is off unless asked for; the portal is its only way to it.
  tessaron::testing::Chromium chromium(
      tessaron::testing::Chromium::Devices::system,
      {"--enable-features=WebRtcPipeWireCamera",
       // What its portal and PipeWire code did, in the browser's log.
       "--enable-logging=stderr", "--vmodule=*camera_portal*=1,*pipewire_session*=1,*video_capture_pipewire*=1"});
  await(chromium.openPage(pageUrl()));
  try {
    return await(chromium.call(task, arguments), std::chrono::seconds(60));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "Chromium: " << e.what();
    return json();
  }
}

// The desktop a user has: a display, a session bus with the portal, PipeWire with its PulseAudio
// service. The portal is up before Tessaron publishes anything, as it is after logging in.
std::string startDesktop(PrivatePipeWire& pipewire) {
  try {
    // xdg-desktop-portal-gtk, the back end that lets the portal offer cameras, needs a display.
    tessaron::testing::ensureXvfb();
  } catch (const std::exception& e) {
    return e.what();
  }
  if (auto reason = pipewire.start(); !reason.empty()) return reason;
  if (auto reason = pipewire.startPulseService(); !reason.empty()) return reason;
  return pipewire.startCameraPortal();
}

std::string binaryOf(Browser browser) { return browser == Browser::firefox ? Firefox::kBinary : "/usr/bin/chromium"; }

// The side's options with the private PipeWire and no v4l2loopback at all (this machine has no V4L2).
VirtualCameraSide::Options pipewireOnly(const PrivatePipeWire& pipewire) {
  VirtualCameraSide::Options options;
  options.paths.sysfsRoot = pipewire.root() + "/no-sysfs";
  options.paths.modulesRoot = pipewire.root() + "/no-modules";
  options.idleAfter = std::chrono::seconds(60);
  return options;
}

Rgb rgbOf(const json& colour) { return Rgb{colour.at(0).get<int>(), colour.at(1).get<int>(), colour.at(2).get<int>()}; }

class VideoAppCameraTest : public ::testing::TestWithParam<Browser> {};

TEST_P(VideoAppCameraTest, ListsTessaronCameraOnceAndGetsThePhonesPictureWithItsFraming) {
  gst_init(nullptr, nullptr);
  if (access(binaryOf(GetParam()).c_str(), X_OK) != 0) GTEST_SKIP() << binaryOf(GetParam()) << " is not installed.";
  if (!gst_element_factory_find("pipewiresink")) GTEST_SKIP() << "GStreamer's PipeWire plug-in is not installed.";
  PrivatePipeWire pipewire;
  if (auto reason = startDesktop(pipewire); !reason.empty()) GTEST_SKIP() << "The desktop cannot run here: " << reason;

  ChannelRegistry registry;
  VirtualCameraSide side(registry, pipewireOnly(pipewire));
  side.install();
  ASSERT_EQ(side.enable().enabled, true);
  // The phone's picture in four quadrants (red, green / blue, white), framed on the receiver to its
  // left half: red above blue, a tall picture that fits the camera's 16:9 with black bars beside it.
  side.feeder().pushFrame(tessaron::testing::quadrantFrame(640, 360));
  side.setCrop({0, 0, 0.5, 1});

  const json points = {{0.5, 0.25}, {0.5, 0.75}, {0.1, 0.5}, {0.9, 0.5}};
  json seen = runInBrowser(GetParam(), pipewire, "readCamera", {"Tessaron Camera", points});
  ASSERT_TRUE(seen.is_object());
  const auto cameras = seen.at("cameras").get<std::vector<std::string>>();
  EXPECT_EQ(std::count(cameras.begin(), cameras.end(), "Tessaron Camera"), 1) << seen.dump();
  EXPECT_EQ(seen.at("trackLabel"), "Tessaron Camera");
  EXPECT_EQ(seen.at("width"), 1280);
  EXPECT_EQ(seen.at("height"), 720);
  const Rgb expected[] = {{255, 0, 0}, {0, 0, 255}, {0, 0, 0}, {0, 0, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(near(rgbOf(seen.at("colours").at(i)), expected[i]))
        << "at " << points.at(i).dump() << ": " << describe(rgbOf(seen.at("colours").at(i)));
  }
  side.disable();
}

// The same over a real session: a phone's fake front camera (moving colour bars) sends over WebRTC, and the
// receiver's decoded video feeds the camera as the application connects it. The framing's black
// bars stay where they are whatever the bars do.
TEST_P(VideoAppCameraTest, GetsThePictureOfAWifiSessionFramedAsOnTheReceiver) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  gst_init(nullptr, nullptr);
  if (access(binaryOf(GetParam()).c_str(), X_OK) != 0) GTEST_SKIP() << binaryOf(GetParam()) << " is not installed.";
  if (!gst_element_factory_find("pipewiresink")) GTEST_SKIP() << "GStreamer's PipeWire plug-in is not installed.";
  PrivatePipeWire pipewire;
  if (auto reason = startDesktop(pipewire); !reason.empty()) GTEST_SKIP() << "The desktop cannot run here: " << reason;

  ChannelRegistry registry;
  VirtualCameraSide side(registry, pipewireOnly(pipewire));
  ASSERT_EQ(side.enable().enabled, true);
  side.setCrop({0, 0, 0.5, 1});

  tessaron::testing::addPrivateCable("wa", "wb", "10.97.0");
  tessaron::webrtc::MediaDevices::useFakeDevices(true, {1280, 720, 30});
  tessaron::testing::ServiceProbe receiver;
  tessaron::testing::ServiceProbe phone;
  await(receiver.createPeer());
  await(phone.service.openCamera(true, tessaron::CameraQualityProfile::p720p30, true));
  await(phone.createPeer());
  await(phone.service.addLocalTracks());
  tessaron::testing::negotiate(receiver, phone);
  ASSERT_TRUE(tessaron::testing::runUntil(
      [&] { return !receiver.remoteStreams.empty() && !receiver.remoteStreams.front()->getVideoTracks().empty(); },
      std::chrono::seconds(20)));
  auto video = receiver.remoteStreams.front()->getVideoTracks().front()->videoFrames();
  // Counted on the decoder's thread on the way in, so the browser opens the camera once the phone's
  // picture (not the idle one) is there.
  auto arrived = std::make_shared<std::atomic<int>>(0);
  const int sink =
      video->addSink([arrived, input = side.feeder().frameInput()](const tessaron::engine::VideoFrame& frame) {
        ++*arrived;
        input(frame);
      });
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return *arrived > 0; }, std::chrono::seconds(20)))
      << "no video arrived from the phone";

  const json points = {{0.5, 0.3}, {0.1, 0.5}, {0.9, 0.5}};
  json seen = runInBrowser(GetParam(), pipewire, "readCamera", {"Tessaron Camera", points});
  video->removeSink(sink);
  ASSERT_TRUE(seen.is_object());
  const Rgb bar = rgbOf(seen.at("colours").at(0));
  // Every bar of the upper part has one channel at three quarters or more; the idle picture has none.
  EXPECT_GE(std::max({bar.r, bar.g, bar.b}), 150) << describe(bar) << seen.dump();
  EXPECT_TRUE(near(rgbOf(seen.at("colours").at(1)), Rgb{0, 0, 0})) << describe(rgbOf(seen.at("colours").at(1)));
  EXPECT_TRUE(near(rgbOf(seen.at("colours").at(2)), Rgb{0, 0, 0})) << describe(rgbOf(seen.at("colours").at(2)));

  await(receiver.service.close());
  await(phone.service.close());
  side.disable();
}

INSTANTIATE_TEST_SUITE_P(Browsers, VideoAppCameraTest, ::testing::Values(Browser::firefox, Browser::chromium),
                         [](const auto& info) { return nameOf(info.param); });

// The settings' "Check video apps" on the same desktop: it finds the portal and the microphone as the
// browsers above do, and says what the portal counts.
TEST(VideoAppsCheckOnADesktopTest, FindsTheCameraPortalTheNodeAndTheMicrophoneInThePulseAudioService) {
  gst_init(nullptr, nullptr);
  PrivatePipeWire pipewire;
  if (auto reason = startDesktop(pipewire); !reason.empty()) GTEST_SKIP() << "The desktop cannot run here: " << reason;

  ChannelRegistry registry;
  auto options = pipewireOnly(pipewire);
  options.home = pipewire.root() + "/home";
  VirtualCameraSide side(registry, options);
  ASSERT_EQ(side.enable().enabled, true);
  // Apps built on libportal ask the portal whether there is a camera at all before they ask for it.
  auto cameraPresent = [] {
    auto answer =
        await(tessaron::runProcess({"gdbus", "call", "--session", "-d", "org.freedesktop.portal.Desktop", "-o",
                                    "/org/freedesktop/portal/desktop", "-m", "org.freedesktop.DBus.Properties.Get",
                                    "org.freedesktop.portal.Camera", "IsCameraPresent"}),
              std::chrono::seconds(10));
    return answer.standardOutput.find("true") != std::string::npos;
  };
  // xdg-desktop-portal 1.16 counts only the cameras there when it started (here: before the node),
  // so apps that ask it first find none; the check says so exactly when the portal does.
  tessaron::testing::runFor(std::chrono::seconds(1));
  const bool counted = cameraPresent();
  RecordProperty("portalCountsTheCamera", counted ? "yes" : "no");
  const auto sentences = await(side.checkVideoApps(), std::chrono::seconds(30));
  auto says = [&](const std::string& text) {
    return std::find(sentences.begin(), sentences.end(), text) != sentences.end();
  };
  EXPECT_TRUE(
      says("The camera portal is ready: Flatpak apps and browsers that read PipeWire cameras can ask for "
           "Tessaron Camera."));
  EXPECT_TRUE(
      says("Tessaron Camera is in PipeWire: OBS Studio lists it in a \u201cVideo Capture Device "
           "(PipeWire)\u201d source."));
  EXPECT_TRUE(says("Browsers and meeting apps list Tessaron Microphone among the microphones."));
  EXPECT_EQ(says("The camera portal started before Tessaron Camera appeared and does not count it, so apps that "
                 "first ask it whether there is a camera at all (GNOME Snapshot, Cheese) find none until you log "
                 "out and back in. Browsers ask for the camera all the same."),
            !counted);

  side.disable();
  const auto off = await(side.checkVideoApps(), std::chrono::seconds(30));
  EXPECT_NE(std::find(off.begin(), off.end(),
                      "Tessaron Microphone is not in PipeWire now. It appears while the virtual camera is enabled "
                      "and PipeWire runs."),
            off.end());
}

// The sources PipeWire's PulseAudio service lists whose description is the name: one block each.
std::vector<std::string> pulseSourcesNamed(const std::string& output, const std::string& name) {
  std::vector<std::string> blocks;
  for (std::size_t at = output.find("Source #"); at != std::string::npos;) {
    const std::size_t next = output.find("Source #", at + 1);
    const std::string block = output.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (block.find("Description: " + name + "\n") != std::string::npos) blocks.push_back(block);
    at = next;
  }
  return blocks;
}

class VideoAppMicrophoneTest : public ::testing::TestWithParam<Browser> {};

TEST_P(VideoAppMicrophoneTest, TheBrowserHearsThePhonesToneFromARealSourceOfThePulseAudioService) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  gst_init(nullptr, nullptr);
  if (access(binaryOf(GetParam()).c_str(), X_OK) != 0) GTEST_SKIP() << binaryOf(GetParam()) << " is not installed.";
  if (!gst_element_factory_find("opusenc")) GTEST_SKIP() << "GStreamer's Opus plug-in is not installed.";
  PrivatePipeWire pipewire;
  if (auto reason = startDesktop(pipewire); !reason.empty()) GTEST_SKIP() << "The desktop cannot run here: " << reason;

  ChannelRegistry registry;
  VirtualCameraSide side(registry, pipewireOnly(pipewire));
  ASSERT_EQ(side.enable().enabled, true);
  ASSERT_TRUE(side.microphone());

  // Meeting programs pass over monitors of outputs: "Tessaron Microphone" must be a source of its own.
  auto listed = await(tessaron::runProcess({"pactl", "list", "sources"}), std::chrono::seconds(20));
  ASSERT_EQ(listed.exitCode, 0) << listed.standardError;
  const auto sources = pulseSourcesNamed(listed.standardOutput, "Tessaron Microphone");
  ASSERT_EQ(sources.size(), 1u) << listed.standardOutput;
  EXPECT_NE(sources[0].find("Monitor of Sink: n/a"), std::string::npos) << sources[0];
  EXPECT_EQ(sources[0].find(".monitor\n"), std::string::npos) << sources[0];

  // A phone with the fake microphone's 440 Hz tone sends Opus over WebRTC to a receiver.
  tessaron::testing::addPrivateCable("wa", "wb", "10.98.0");
  tessaron::webrtc::MediaDevices::useFakeDevices(true, {1280, 720, 30});
  tessaron::testing::ServiceProbe receiver;
  tessaron::testing::ServiceProbe phone;
  await(receiver.createPeer());
  await(phone.service.openCamera(true, tessaron::CameraQualityProfile::p720p30, false));
  await(phone.createPeer());
  await(phone.service.addLocalTracks());
  tessaron::testing::negotiate(receiver, phone);

  json heard = runInBrowser(GetParam(), pipewire, "hearMicrophone", {"Tessaron Microphone"});
  ASSERT_TRUE(heard.is_object());
  const auto microphones = heard.at("microphones").get<std::vector<std::string>>();
  EXPECT_EQ(std::count(microphones.begin(), microphones.end(), "Tessaron Microphone"), 1) << heard.dump();
  EXPECT_EQ(heard.at("trackLabel"), "Tessaron Microphone");
  EXPECT_NEAR(heard.at("frequency").get<double>(), 440.0, 12.0) << heard.dump();
  EXPECT_GT(heard.at("level").get<int>(), 100) << heard.dump();

  await(receiver.service.close());
  await(phone.service.close());
  side.disable();
}

INSTANTIATE_TEST_SUITE_P(Browsers, VideoAppMicrophoneTest, ::testing::Values(Browser::firefox, Browser::chromium),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
