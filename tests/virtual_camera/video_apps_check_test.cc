// "Check video apps": what it reads from a scratch system and home, and what it says for each case.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "tessaron/testing/scratch_directory.h"
#include "tessaron/virtual_camera/video_apps_check.h"

namespace {

using tessaron::virtual_camera::describeVideoApps;
using tessaron::virtual_camera::readVideoAppsFacts;
using tessaron::virtual_camera::VideoAppsFacts;
using tessaron::virtual_camera::VideoAppsPaths;
using ::testing::HasSubstr;
using Driver = VideoAppsFacts::Driver;

// Checks the two halves of the video apps check apart. The fixture tests write small files into a
// scratch tree, let readVideoAppsFacts turn that tree into a VideoAppsFacts, and compare the
// fields. The sentence tests touch no files: they start from ready(), change a few facts and look
// at the text describeVideoApps returns. The write helper makes the parent directories first, so a
// test can name a deep path at once, and it writes in binary mode from a std::string, so NUL bytes
// inside the text reach the file.
void write(const std::string& path, const std::string& text) {
  gchar* directory = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(directory, 0700);
  g_free(directory);
  std::ofstream(path, std::ios::binary) << text;
}

// GoogleTest builds a new fixture object for each test, so every test constructs its own scratch_
// and has to write whatever files it wants found.
class VideoAppsFactsTest : public ::testing::Test {
 protected:
  // Points every root the reader takes at the scratch tree, so the result doesn't depend on the
  // drivers, portal or browser profiles of the machine running the test. The kernel release is
  // fixed for the same reason: a modules.dep counts only under lib/modules/6.1.0-test.
  VideoAppsPaths paths() const {
    VideoAppsPaths p;
    p.system.sysfsRoot = scratch_.file("sys");
    p.system.devRoot = scratch_.file("dev");
    p.system.modulesRoot = scratch_.file("lib/modules");
    p.system.kernelRelease = "6.1.0-test";
    p.systemRoot = scratch_.file("root");
    p.home = scratch_.file("home");
    return p;
  }
  tessaron::testing::ScratchDirectory scratch_{"tessaron-video-apps"};
};

TEST_F(VideoAppsFactsTest, ReadsTheDriverSecureBootTheRuleThePortalAndBothBrowsersProfiles) {
  // One value per loopback device, separated by commas: N for the first, Y for the second. No
  // modules.dep is written in this test, so Driver::loaded has to come from the sysfs tree alone.
  write(scratch_.file("sys/module/v4l2loopback/parameters/exclusive_caps"), "N,Y\n");
  // The device is found by this name, and its path comes from the directory: video4 under sysfs
  // becomes dev/video4, although nothing is created under dev.
  write(scratch_.file("sys/class/video4linux/video4/name"), "Tessaron Camera\n");
  // An efivarfs file starts with four bytes of attributes, and the variable's own data follows;
  // here that is the single byte 1, meaning on. The explicit length 5 is needed because a string
  // built from the bare literal would end at the first NUL and hold one byte.
  write(scratch_.file("sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c"),
        std::string("\x06\x00\x00\x00\x01", 5));
  // The content is only a Lua comment, yet duplicateRule is expected to be true, so the test
  // relies on the file being there and not on a working rule in it.
  write(scratch_.file("root/etc/wireplumber/main.lua.d/51-tessaron-camera.lua"), "-- rule\n");
  write(scratch_.file("root/usr/libexec/xdg-desktop-portal"), "");
  // The Access interface in this list is what makes portalAccessBackEnd true; the wlr.portal of a
  // later test has the same form without it.
  write(scratch_.file("root/usr/share/xdg-desktop-portal/portals/gtk.portal"),
        "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gtk\n"
        "Interfaces=org.freedesktop.impl.portal.FileChooser;org.freedesktop.impl.portal.Access;\nUseIn=gnome\n");
  // Two profiles: one leaves the switch alone, the other sets it in prefs.js and user.js, where the
  // later one wins.
  write(scratch_.file("home/.mozilla/firefox/profiles.ini"),
        "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\n\n"
        "[Profile1]\nName=work\nIsRelative=0\nPath=" +
            scratch_.file("home/work-profile") + "\n");
  // Path=abc.default with IsRelative=1 is resolved against the directory of profiles.ini. The
  // unrelated preference must not be taken for the camera switch.
  write(scratch_.file("home/.mozilla/firefox/abc.default/prefs.js"),
        "user_pref(\"media.peerconnection.enabled\", true);\n");
  // This profile is given by an absolute path (IsRelative=0) outside .mozilla. prefs.js says false
  // and user.js says true, so the profile counts as on, and that is enough for true overall
  // although the first profile never sets the switch.
  write(scratch_.file("home/work-profile/prefs.js"), "user_pref(\"media.webrtc.camera.allow-pipewire\", false);\n");
  write(scratch_.file("home/work-profile/user.js"), "user_pref(\"media.webrtc.camera.allow-pipewire\",true);\n");
  // The number after @ is the choice made for the flag: @1 is read as on here, and @2 as off in a
  // later test.
  write(scratch_.file("home/.config/chromium/Local State"),
        R"({"browser":{"enabled_labs_experiments":["enable-webrtc-pipewire-camera@1"]}})");

  const VideoAppsFacts facts = readVideoAppsFacts(paths());
  EXPECT_EQ(facts.driver, Driver::loaded);
  // exclusiveCaps is an optional, and an empty one does not equal false, so this demands that a
  // value was read and that it was N.
  EXPECT_EQ(facts.exclusiveCaps, false) << "the first device's value counts";
  EXPECT_TRUE(facts.secureBoot);
  EXPECT_EQ(facts.device, scratch_.file("dev/video4"));
  EXPECT_TRUE(facts.duplicateRule);
  EXPECT_TRUE(facts.portalInstalled);
  EXPECT_TRUE(facts.portalAccessBackEnd);
  EXPECT_EQ(facts.firefoxPipeWireCamera, true);
  EXPECT_EQ(facts.chromiumPipeWireCamera, true);
}

TEST_F(VideoAppsFactsTest, AnEmptySystemHasNothingAndBrowsersWithoutProfilesAreLeftOut) {
  // Nothing has been written, so the reader has to take missing directories and files as plain
  // absence.
  const VideoAppsFacts facts = readVideoAppsFacts(paths());
  EXPECT_EQ(facts.driver, Driver::missing);
  // On an optional, EXPECT_FALSE by itself would also accept no value at all, and that is the case
  // meant here: no driver, so no parameter to read. The two browser checks below work the same
  // way.
  EXPECT_FALSE(facts.exclusiveCaps);
  EXPECT_FALSE(facts.secureBoot);
  EXPECT_TRUE(facts.device.empty());
  EXPECT_FALSE(facts.duplicateRule);
  EXPECT_FALSE(facts.portalInstalled);
  EXPECT_FALSE(facts.portalAccessBackEnd);
  EXPECT_FALSE(facts.firefoxPipeWireCamera);
  EXPECT_FALSE(facts.chromiumPipeWireCamera);
}

TEST_F(VideoAppsFactsTest, ProfilesThatLeaveTheSwitchesAloneCountAsOffAndABackEndWithoutAccessDoesNotCount) {
  // The module is listed for the running kernel, in a subdirectory and compressed, but sysfs has
  // no trace of it: that makes the driver installed and not loaded.
  write(scratch_.file("lib/modules/6.1.0-test/modules.dep"), "updates/dkms/v4l2loopback.ko.xz:\n");
  write(scratch_.file("root/usr/share/xdg-desktop-portal/portals/wlr.portal"),
        "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.wlr\n"
        "Interfaces=org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.ScreenCast;\n");
  write(scratch_.file("home/.mozilla/firefox/profiles.ini"), "[Profile0]\nIsRelative=1\nPath=p\n");
  // An empty prefs.js still makes this a profile, so the answer is false (switch off) and not an
  // empty optional (no profile).
  write(scratch_.file("home/.mozilla/firefox/p/prefs.js"), "");
  write(scratch_.file("home/.config/chromium/Local State"),
        R"({"browser":{"enabled_labs_experiments":["enable-webrtc-pipewire-camera@2"]}})");

  const VideoAppsFacts facts = readVideoAppsFacts(paths());
  EXPECT_EQ(facts.driver, Driver::installed);
  EXPECT_FALSE(facts.portalAccessBackEnd);
  EXPECT_EQ(facts.firefoxPipeWireCamera, false);
  EXPECT_EQ(facts.chromiumPipeWireCamera, false);
}

// Everything in place: the device with exclusive_caps, the node, the rule, the portal, both
// browsers reading PipeWire, the microphone listed.
VideoAppsFacts ready() {
  // Each caller gets its own copy to change. secureBoot and setupHelper keep their defaults, so a
  // case that depends on them has to set them itself.
  VideoAppsFacts facts;
  facts.driver = Driver::loaded;
  facts.exclusiveCaps = true;
  facts.device = "/dev/video4";
  facts.duplicateRule = true;
  facts.pipewireRunning = true;
  facts.cameraNode = true;
  facts.microphoneNode = true;
  facts.portalInstalled = true;
  facts.portalAccessBackEnd = true;
  facts.cameraPortal = true;
  facts.portalCountsCamera = true;
  facts.firefoxPipeWireCamera = true;
  facts.chromiumPipeWireCamera = true;
  // Three states matter: true means the service lists the microphone, false that it answers
  // without listing it, and empty that no service answers.
  facts.microphoneInPulse = true;
  return facts;
}

// ElementsAre fixes the number, the order and the full wording of the sentences, so a changed word
// fails here even where the cases below, which match fragments, still pass.
TEST(VideoAppsSentencesTest, EverythingReadySaysWhereEachAppFindsTheCameraAndTheMicrophone) {
  EXPECT_THAT(describeVideoApps(ready()),
              ::testing::ElementsAre(
                  "Zoom, Teams, Discord, Skype and most browsers can choose Tessaron Camera on /dev/video4.",
                  "Tessaron Camera is in PipeWire: OBS Studio lists it in a \u201cVideo Capture Device "
                  "(PipeWire)\u201d source.",
                  "The camera portal is ready: Flatpak apps and browsers that read PipeWire cameras can ask for "
                  "Tessaron Camera.",
                  "Firefox reads cameras through the camera portal and lists Tessaron Camera there.",
                  "Chromium reads cameras through the camera portal and lists Tessaron Camera there.",
                  "Browsers and meeting apps list Tessaron Microphone among the microphones."));
}

// One row of the table: change turns the facts of ready() into the case, and expected is a
// fragment that at least one resulting sentence must contain. The name becomes part of the test's
// name, so it must be unique and hold only letters, digits or underscores.
struct SentenceCase {
  const char* name;
  std::function<void(VideoAppsFacts&)> change;
  const char* expected;
};

class VideoAppsCaseTest : public ::testing::TestWithParam<SentenceCase> {};

TEST_P(VideoAppsCaseTest, SaysWhatIsWrongAndWhatToDo) {
  VideoAppsFacts facts = ready();
  GetParam().change(facts);
  const auto sentences = describeVideoApps(facts);
  EXPECT_THAT(sentences, ::testing::Contains(HasSubstr(GetParam().expected)));
  // One sentence per part whatever the case; a browser without a profile adds none.
  EXPECT_GE(sentences.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoAppsCaseTest,
    ::testing::Values(
        SentenceCase{"DriverMissing",
                     [](VideoAppsFacts& f) {
                       // These three facts change together: without a driver there is neither a
                       // device nor an exclusive_caps value to report.
                       f.driver = Driver::missing;
                       f.device.clear();
                       f.exclusiveCaps.reset();
                     },
                     "The v4l2loopback driver is missing, so Zoom, Teams, Discord, Skype and most browsers do not "
                     "see Tessaron Camera. Press \u201cSet up Tessaron Camera\u201d to install it."},
        SentenceCase{"WithoutExclusiveCaps", [](VideoAppsFacts& f) { f.exclusiveCaps = false; },
                     "runs without exclusive_caps=1, so Chromium, Chrome and apps built on them"},
        SentenceCase{"SecureBootRefusesTheDriver",
                     [](VideoAppsFacts& f) {
                       f.driver = Driver::installed;
                       f.device.clear();
                       // The only difference from InstalledNotLoaded below; with it the sentence
                       // has to name Secure Boot.
                       f.secureBoot = true;
                     },
                     "Secure Boot is on and the v4l2loopback driver is not loaded"},
        SentenceCase{"InstalledNotLoaded",
                     [](VideoAppsFacts& f) {
                       f.driver = Driver::installed;
                       f.device.clear();
                     },
                     "The v4l2loopback driver is installed but not loaded."},
        SentenceCase{"LoadedWithoutTheDevice", [](VideoAppsFacts& f) { f.device.clear(); },
                     "no device is named Tessaron Camera"},
        SentenceCase{"NoPipeWire",
                     [](VideoAppsFacts& f) {
                       // The nodes live in PipeWire, so they go when it does.
                       f.pipewireRunning = false;
                       f.cameraNode = false;
                       f.microphoneNode = false;
                     },
                     "PipeWire is not running"},
        SentenceCase{"PortalWithoutPipeWire",
                     [](VideoAppsFacts& f) {
                       // cameraPortal stays true, which gives the mixed state of a portal that
                       // answers with no PipeWire behind it.
                       f.pipewireRunning = false;
                       f.cameraNode = false;
                     },
                     "The camera portal answers, but it offers no camera while PipeWire is not running."},
        SentenceCase{"CameraOff", [](VideoAppsFacts& f) { f.cameraNode = false; },
                     "Tessaron Camera is not in PipeWire now. Enable the virtual camera to publish it."},
        SentenceCase{"TwiceInPipeWire",
                     [](VideoAppsFacts& f) {
                       f.duplicateRule = false;
                       // The path must come back inside the pkexec command of the sentence.
                       f.setupHelper = "/usr/lib/tessaron/libexec/tessaron/setup-virtual-camera";
                     },
                     "Apps that read PipeWire may list Tessaron Camera twice. To keep PipeWire from offering the "
                     "device as well, run the camera setup again: \u201cpkexec "
                     "/usr/lib/tessaron/libexec/tessaron/setup-virtual-camera\u201d in a terminal."},
        SentenceCase{"PortalWithoutBackEnd",
                     [](VideoAppsFacts& f) {
                       // portalInstalled stays true, so the missing back end is named as the
                       // cause. PortalNotAnswering leaves the back end in place, and NoPortal
                       // clears all three facts; each gets its own sentence.
                       f.cameraPortal = false;
                       f.portalAccessBackEnd = false;
                     },
                     "xdg-desktop-portal has no back end that asks for camera access"},
        SentenceCase{"PortalStartedBeforeTheCamera", [](VideoAppsFacts& f) { f.portalCountsCamera = false; },
                     "The camera portal started before Tessaron Camera appeared and does not count it"},
        SentenceCase{"PortalNotAnswering", [](VideoAppsFacts& f) { f.cameraPortal = false; },
                     "The camera portal does not answer."},
        SentenceCase{"NoPortal",
                     [](VideoAppsFacts& f) {
                       f.cameraPortal = false;
                       f.portalInstalled = false;
                       f.portalAccessBackEnd = false;
                     },
                     "The camera portal is missing"},
        SentenceCase{"FirefoxOnWithoutPortal", [](VideoAppsFacts& f) { f.cameraPortal = false; },
                     "Firefox reads cameras through the camera portal, which is not ready"},
        SentenceCase{"FirefoxOffAndNoDevice",
                     [](VideoAppsFacts& f) {
                       f.firefoxPipeWireCamera = false;
                       // With the device gone too, the browser has no /dev path to the camera, and
                       // the PipeWire switch is the advice left to give.
                       f.device.clear();
                     },
                     "set media.webrtc.camera.allow-pipewire to true in about:config"},
        SentenceCase{"ChromiumOffAndNoDevice",
                     [](VideoAppsFacts& f) {
                       f.chromiumPipeWireCamera = false;
                       f.device.clear();
                     },
                     "turn on \u201cPipeWire Camera support\u201d in chrome://flags"},
        SentenceCase{"NoPulseAudioService", [](VideoAppsFacts& f) { f.microphoneInPulse.reset(); },
                     "No PulseAudio service answers"},
        SentenceCase{"MicrophoneNotListed", [](VideoAppsFacts& f) { f.microphoneInPulse = false; },
                     "The PulseAudio service does not list Tessaron Microphone."},
        SentenceCase{"MicrophoneOff", [](VideoAppsFacts& f) { f.microphoneNode = false; },
                     "Tessaron Microphone is not in PipeWire now."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoAppsSentencesTest, BrowsersWithoutProfilesGetNoSentence) {
  VideoAppsFacts facts = ready();
  facts.firefoxPipeWireCamera.reset();
  facts.chromiumPipeWireCamera.reset();
  const auto sentences = describeVideoApps(facts);
  EXPECT_THAT(sentences, ::testing::Not(::testing::Contains(HasSubstr("Firefox"))));
  // Looks for the start of Chromium's own sentence, because the name alone also occurs in the
  // driver's sentence about exclusive_caps.
  EXPECT_THAT(sentences, ::testing::Not(::testing::Contains(HasSubstr("Chromium reads"))));
  // Six sentences when everything is ready, less one for each browser, leaves four; the lower
  // bound in the case test is the same number.
  EXPECT_EQ(sentences.size(), 4u);
}

}  // namespace
