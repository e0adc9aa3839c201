// The virtual camera set-up section on its own: the status line and actions for each status, the
// set-up run, and failures that must not leave it disabled.
#include <gtest/gtest.h>

#include <algorithm>

#include "presentation/screens/linux_or_windows_install_section.h"
#include "presentation/views/message_bars.h"
#include "settings_test_support.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/widget_tree.h"
#include "tessaron/virtual_camera/video_apps_check.h"

namespace tessaron::testing {
namespace {

using namespace std::chrono_literals;

// Runs the virtual camera set-up section in a window of its own and compares what it shows with
// what a camera service answers. Tests fill in a script, build the section with make(), then press
// buttons found by their current label. Held set-ups, enables and checks stay pending until the
// test completes them, so the busy state can be examined in between. Outcomes are read from the
// section's texts, the message bar and the calls counted in the script. One test puts the real
// service on an empty channel registry instead, to see what happens when nobody answers.
constexpr const char* kDescription = "Set up Tessaron Camera once.";

// The script stays connected after make(): a test that changes script.status later gets the new
// answer on the section's next request.
class InstallSection : public SettingsWindowTest {
 protected:
  // Without a service of its own, a test gets the scripted one. The service is stored before the
  // section is built from it, and Gtk::manage leaves the section to the container it is put in, so
  // the fixture keeps only a plain pointer.
  LinuxOrWindowsInstallSection& make(std::unique_ptr<VirtualCameraService> service = nullptr,
                                     const std::string& description = kDescription, int height = 400) {
    service_ = service ? std::move(service) : std::make_unique<ScriptedVirtualCamera>(script);
    section = Gtk::manage(
        new LinuxOrWindowsInstallSection(theme, bars.get(), *service_, description, "Enable virtual camera", true));
    showInWindow(*section, 720, height);
    return *section;
  }

  Gtk::Button* button(const std::string& label) { return buttonWithLabel(*section, label); }
  // Only a whole text matches, never a part of one, so a sentence with anything added before or
  // after it counts as not shown. Button labels are found this way too.
  bool shows(const std::string& text) {
    auto texts = visibleTexts(*section);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  std::string barText() const { return bars->current() ? bars->current()->text : "(none)"; }

  CameraScript script;
  LinuxOrWindowsInstallSection* section = nullptr;

 private:
  // Keeps the service alive after make() returns, because the section is handed the object without
  // its ownership.
  std::unique_ptr<VirtualCameraService> service_;
};

struct StatusCase {
  std::string name;
  std::optional<VirtualCameraStatus> status;  // none: the request fails
  std::string line;
  // Across the cases these follow three rules: set-up is offered unless installed is true,
  // enabling is offered when available is true and enabled is not, and the reopen hint needs
  // installed. With no status at all only set-up is offered.
  bool setupButton, enableButton, reopenHint;
};

// The fixture already brings in the GoogleTest base class, so the parameter comes through
// WithParamInterface; TestWithParam would add that base a second time.
class StatusLine : public InstallSection, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLine, FollowsTheStatusMap) {
  const StatusCase c = GetParam();
  script.status = c.status;
  make();
  // The status arrives asynchronously, so the line is waited for. The checks after it rely on the
  // buttons having changed along with it.
  ASSERT_TRUE(runUntil([&] { return shows(c.line); }, 5s)) << c.name;
  EXPECT_TRUE(shows("Use Tessaron in video apps"));
  EXPECT_TRUE(shows(kDescription));
  EXPECT_EQ(shows("Set up Tessaron Camera"), c.setupButton);
  EXPECT_EQ(shows("Enable virtual camera"), c.enableButton);
  EXPECT_EQ(shows("If you cannot see Tessaron Camera, close and reopen your video app."), c.reopenHint);
  EXPECT_TRUE(shows("Refresh status"));
  saveScreenshot(GTK_WIDGET(window->gobj()), "install-section-" + c.name);
}

// The status as the service reads it off the native side's map.
VirtualCameraStatus statusMap(std::initializer_list<std::pair<const std::string, engine::Value>> entries) {
  // Going through the codec instead of filling the struct by hand puts missing keys and wrongly
  // typed values through the real decoding. The result is dereferenced unchecked, so the entries
  // must decode to a status.
  return *engine::ReplyCodec<std::optional<VirtualCameraStatus>>::decode(engine::ValueMap(entries));
}

// A message that is not empty wins over the flags: the "message" case shows its own sentence
// although available is false. An empty one falls back to them, so available without installed or
// enabled gives the one-time setup line. The case names become part of the test names and
// screenshot files, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Maps, StatusLine,
    ::testing::Values(
        StatusCase{"failed", std::nullopt, "Checking virtual camera status\u2026", true, false, false},
        StatusCase{"empty", statusMap({}), "Virtual camera support is currently unavailable on this platform.", true,
                   false, false},
        StatusCase{"not_installed", statusMap({{"available", true}, {"installed", false}, {"enabled", false}}),
                   "Tessaron Camera needs a one-time setup.", true, true, false},
        StatusCase{"installed_but_off", statusMap({{"available", true}, {"installed", true}, {"enabled", false}}),
                   "Tessaron Camera needs a one-time setup.", false, true, true},
        StatusCase{"enabled", statusMap({{"available", true}, {"installed", true}, {"enabled", true}}),
                   "Virtual camera is enabled.", false, false, true},
        // Only the boolean true counts.
        StatusCase{"not_booleans", statusMap({{"available", "true"}, {"installed", std::int64_t{1}}}),
                   "Virtual camera support is currently unavailable on this platform.", true, false, false},
        StatusCase{"message",
                   statusMap({{"available", false},
                              {"installed", true},
                              {"enabled", true},
                              {"message", "Tessaron Camera is live on /dev/video4."}}),
                   "Tessaron Camera is live on /dev/video4.", false, false, true},
        StatusCase{"empty_message", statusMap({{"available", true}, {"message", ""}}),
                   "Tessaron Camera needs a one-time setup.", true, true, false}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

TEST_F(InstallSection, StatusIsCheckingUntilItArrivesAndRefreshAsksAgain) {
  // The first request fails, which leaves the checking line standing. Building the section makes
  // request one and the refresh makes request two.
  script.status = std::nullopt;
  make();
  EXPECT_TRUE(shows("Checking virtual camera status\u2026"));
  script.status = statusMap({{"available", true}, {"installed", true}, {"enabled", true}});
  button("Refresh status")->clicked();
  ASSERT_TRUE(runUntil([&] { return shows("Virtual camera is enabled."); }, 5s));
  EXPECT_EQ(script.statusRequests, 2);
}

TEST_F(InstallSection, ASecondPressWhileBusyRunsNothingAndTheOutcomeShowsForEightSeconds) {
  script.holdSetup = true;
  make();
  Gtk::Button* setup = button("Set up Tessaron Camera");
  ASSERT_NE(setup, nullptr);
  setup->clicked();
  // clicked() emits the signal even on an insensitive button, so greying it out is not enough: the
  // section itself has to ignore the press. The direct call on the next line tests the same guard
  // without any button.
  setup->clicked();
  section->setupLinuxVirtualCamera().ignore();
  EXPECT_EQ(script.setups, 1);
  EXPECT_TRUE(section->busy());
  EXPECT_TRUE(shows("Setting up camera\u2026"));
  EXPECT_FALSE(setup->get_sensitive());
  EXPECT_FALSE(button("Refresh status")->get_sensitive());
  runFor(100ms);
  saveScreenshot(GTK_WIDGET(window->gobj()), "install-section-busy");

  bars->show(MessageBar{"An older notice."});
  // The password prompt was closed: the camera is switched on all the same.
  script.heldSetups.front().complete("Setup was cancelled. No changes were made.");
  ASSERT_TRUE(runUntil([&] { return !section->busy(); }, 5s));
  EXPECT_EQ(script.setups, 1);
  EXPECT_EQ(script.enableCalls, std::vector<bool>{true});
  // One request when the section was built and one after the set-up finished.
  EXPECT_EQ(script.statusRequests, 2);
  EXPECT_EQ(barText(), "Setup was cancelled. No changes were made.");
  EXPECT_EQ(bars->waiting(), 0u);  // the older notice was taken down, not queued before
  EXPECT_TRUE(setup->get_sensitive());
  EXPECT_TRUE(shows("Set up Tessaron Camera"));
  // 7999 ms leaves the bar up and one more makes the full 8000. The clock moves only by these
  // calls, so time spent waiting above does not count.
  clock.advance(7999ms);
  EXPECT_EQ(barText(), "Setup was cancelled. No changes were made.");
  clock.advance(1ms);
  EXPECT_EQ(barText(), "(none)");
}

TEST_F(InstallSection, EnableShowsApplyingThenAsksForTheStatus) {
  script.status = statusMap({{"available", true}, {"installed", true}, {"enabled", false}});
  make();
  ASSERT_TRUE(runUntil([&] { return shows("Enable virtual camera"); }, 5s));
  script.holdEnable = true;
  button("Enable virtual camera")->clicked();
  EXPECT_TRUE(section->busy());
  EXPECT_TRUE(shows("Applying\u2026"));
  EXPECT_FALSE(button("Applying\u2026")->get_sensitive());
  EXPECT_FALSE(button("Refresh status")->get_sensitive());
  // Pressed again under its new label while the first enable is still held; the count must stay at
  // one.
  button("Applying\u2026")->clicked();
  EXPECT_EQ(script.enableCalls.size(), 1u);
  // Has to change before the held enable completes, since the section asks for the status right
  // afterwards and would otherwise read the old one.
  script.status = statusMap({{"available", true}, {"installed", true}, {"enabled", true}});
  script.heldEnables.front().complete(true);
  ASSERT_TRUE(runUntil([&] { return shows("Virtual camera is enabled."); }, 5s));
  EXPECT_FALSE(section->busy());
  EXPECT_EQ(script.enableCalls, std::vector<bool>{true});
  EXPECT_FALSE(shows("Enable virtual camera"));
  EXPECT_EQ(barText(), "(none)");
}

TEST_F(InstallSection, AMissingNativeSideClearsTheBusyStateAndSaysSo) {
  // The real service on a channel registry where nobody answers.
  engine::ChannelRegistry empty;
  make(std::make_unique<VirtualCameraService>([] { return std::string("/nonexistent/tessaron-desktop"); },
                                              "/nonexistent/pkexec", empty));
  ASSERT_TRUE(shows("Checking virtual camera status\u2026"));
  // Enabling on its own reports the failure in the bar and also passes the exception on to the
  // caller, with the busy state already cleared.
  EXPECT_THROW(await(section->enableVirtualCamera()), MissingPluginException);
  EXPECT_FALSE(section->busy());
  EXPECT_TRUE(button("Refresh status")->get_sensitive());
  EXPECT_EQ(barText(),
            "Tessaron Camera could not be switched on: this build of Tessaron has no virtual camera support.");

  // The set-up finds no helper beside the fake executable, then cannot switch the camera on.
  await(section->setupLinuxVirtualCamera());
  EXPECT_FALSE(section->busy());
  EXPECT_TRUE(button("Set up Tessaron Camera")->get_sensitive());
  // The set-up, unlike the enable above, does not throw. It joins both outcomes in one bar, the
  // set-up's sentence first and the enable's after it.
  EXPECT_EQ(barText(),
            "The privileged Linux setup helper is missing from this build. Tessaron Camera could not be switched on: "
            "this build of Tessaron has no virtual camera support.");
  EXPECT_EQ(bars->waiting(), 0u);
}

TEST_F(InstallSection, ASetUpThatThrowsClearsTheBusyStateAndShowsItsSentence) {
  script.setupError = std::make_exception_ptr(Exception("The helper could not be read."));
  make();
  await(section->setupLinuxVirtualCamera());
  EXPECT_FALSE(section->busy());
  // A set-up that throws ends the run before the camera is switched on, whereas one that returns a
  // sentence, such as the cancelled one, still goes on to enable it.
  EXPECT_TRUE(script.enableCalls.empty());
  EXPECT_EQ(barText(), "Tessaron Camera could not be set up: The helper could not be read.");
  EXPECT_TRUE(button("Set up Tessaron Camera")->get_sensitive());
}

// The check's own sentences for two computers: everything in place, and one without the driver and
// without the camera portal (PipeWire runs, the browsers open devices themselves).
std::vector<std::string> sentencesFor(bool ready) {
  // These facts hold for both computers. For the one that is not ready, the driver and portal
  // facts keep their defaults.
  virtual_camera::VideoAppsFacts facts;
  facts.pipewireRunning = facts.cameraNode = facts.microphoneNode = true;
  facts.microphoneInPulse = true;
  if (ready) {
    facts.driver = virtual_camera::VideoAppsFacts::Driver::loaded;
    facts.exclusiveCaps = true;
    facts.device = "/dev/video4";
    facts.duplicateRule = facts.portalInstalled = facts.portalAccessBackEnd = facts.cameraPortal = true;
    facts.portalCountsCamera = true;
    facts.firefoxPipeWireCamera = facts.chromiumPipeWireCamera = true;
  } else {
    facts.firefoxPipeWireCamera = facts.chromiumPipeWireCamera = false;
  }
  return virtual_camera::describeVideoApps(facts);
}

struct CheckCase {
  std::string name;
  // Selects the facts behind the sentences and also serves as the installed flag of the status.
  bool ready;
  std::string statusMessage;
};

class VideoAppsCheck : public InstallSection, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(VideoAppsCheck, ShowsCheckingThenOneLinePerSentenceAndAsksAgainOnTheNextPress) {
  const CheckCase c = GetParam();
  script.status =
      statusMap({{"available", true}, {"installed", c.ready}, {"enabled", true}, {"message", c.statusMessage}});
  script.checkSentences = sentencesFor(c.ready);
  script.holdCheck = true;
  // The screen's own description, and room for the result's lines.
  make(nullptr,
       "Set up Tessaron Camera once, then choose it as your camera in Meet, Zoom, OBS, and other video apps. Debian "
       "may ask for your computer password.",
       560);
  Gtk::Button* check = button("Check video apps");
  ASSERT_NE(check, nullptr);
  check->clicked();
  check->clicked();
  EXPECT_EQ(script.checks, 1) << "a second press while checking runs nothing";
  EXPECT_TRUE(shows("Checking video apps\u2026"));
  EXPECT_FALSE(button("Checking video apps\u2026")->get_sensitive());
  EXPECT_TRUE(button("Refresh status")->get_sensitive()) << "the check is no set-up: the rest stays usable";

  // Until this point the check is pending; completing it by hand delivers the list that the
  // bullets are compared with.
  script.heldChecks.front().complete(script.checkSentences);
  ASSERT_TRUE(runUntil([&] { return shows("\u2022 " + script.checkSentences.front()); }, 5s));
  for (const auto& sentence : script.checkSentences) EXPECT_TRUE(shows("\u2022 " + sentence)) << sentence;
  EXPECT_TRUE(button("Check video apps")->get_sensitive());
  runFor(100ms);
  // The window is as tall as the wrapped lines would be at its narrowest; the card ends where its
  // content does at this width, and the picture with it.
  section->set_valign(Gtk::ALIGN_START);
  runFor(100ms);
  int minimum = 0, natural = 0;
  section->get_preferred_height_for_width(section->get_allocated_width(), minimum, natural);
  GdkPixbuf* whole = captureScreen(GTK_WIDGET(window->gobj()));
  ASSERT_NE(whole, nullptr);
  // The picture is a view into the capture and may not reach past its edge, hence the smaller of
  // the two heights: a card 500 high in a capture of 560 is cut at 500, one of 600 at 560.
  GdkPixbuf* card = gdk_pixbuf_new_subpixbuf(whole, 0, 0, gdk_pixbuf_get_width(whole),
                                             std::min(natural, gdk_pixbuf_get_height(whole)));
  EXPECT_TRUE(gdk_pixbuf_save(card, (testOutputDirectory() + "/video-apps-check-" + c.name + ".png").c_str(), "png",
                              nullptr, nullptr));
  g_object_unref(card);
  g_object_unref(whole);

  // A second check replaces the list instead of adding to it.
  script.holdCheck = false;
  script.checkSentences = {"The camera portal is ready."};
  button("Check video apps")->clicked();
  ASSERT_TRUE(runUntil([&] { return shows("\u2022 The camera portal is ready."); }, 5s));
  // The first sentence of the earlier result stands for the old list, which must be gone.
  EXPECT_FALSE(shows("\u2022 " + sentencesFor(c.ready).front()));
  EXPECT_EQ(script.checks, 2);
}

// Both computers report the camera as enabled; they differ in the installed flag, the message and
// the facts handed to the check.
INSTANTIATE_TEST_SUITE_P(
    Computers, VideoAppsCheck,
    ::testing::Values(
        CheckCase{"ready", true,
                  "Tessaron Camera is live on /dev/video4 and in PipeWire. Tessaron Microphone is ready in PipeWire."},
        CheckCase{"no_driver_no_portal", false,
                  "Tessaron Camera is live in PipeWire. Tessaron Microphone is ready in PipeWire."}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tessaron::testing
