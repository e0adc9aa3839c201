// The settings screen in a real window against a controller with fake services.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/modelbutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>

#include <algorithm>
#include <fstream>

#include "application/session_controller.h"
#include "data/services/fallback_image_service.h"
#include "presentation/screens/settings_screen.h"
#include "presentation/views/choice_list.h"
#include "presentation/views/image_preview.h"
#include "settings_test_support.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/widget_tree.h"

namespace tessaron::testing {
namespace {

using namespace std::chrono_literals;

// Both routes build this empty page, because the tests look at the router's location and not at
// what it displays.
struct MarkerPage : RoutePage {};

// A test first sets the session values it wants at the first draw, then calls show(), then works
// the controls. switchOf(), choiceOf(), preview() and shows() read through `screen`, which is null
// until show() has run.
class Settings : public SettingsWindowTest {
 protected:
  void SetUp() override {
    SettingsWindowTest::SetUp();
    // "/settings" is pushed over "/", so the stack holds two pages and the screen's Back button
    // has somewhere to go.
    std::vector<Route> routes;
    for (const char* path : {"/", "/settings"}) {
      routes.push_back({path, [](const RouteState&) { return std::make_unique<MarkerPage>(); }});
    }
    router = std::make_unique<Router>(std::move(routes), "/",
                                      [](const RouteState&) { return std::make_unique<MarkerPage>(); });
    router->start();
    router->push("/settings");
    // Set before readyController(), so that the controller gets the scripted service, which
    // answers from `camera` and counts the calls there.
    harness.otherVirtualCamera = [this] { return std::make_unique<ScriptedVirtualCamera>(camera); };
    harness.readyController();
  }

  void TearDown() override {
    SettingsWindowTest::TearDown();
    // Operations the screen started finish before the controller and its store go.
    await(harness.store().flush());
    runFor(50ms);
  }

  SessionController& session() { return harness.controller(); }

  // Gtk::manage gives the screen to the window, so the returned reference holds until TearDown()
  // drops the window. A height of 400 leaves rows out of view for the scrolling test.
  SettingsScreen& show(int height = 720) {
    AppScope scope{&session(), router.get(), &theme, bars.get(), nullptr, &clock};
    screen = Gtk::manage(new SettingsScreen(scope));
    showInWindow(*screen, 1280, height);
    return *screen;
  }

  // The control of the row with this title, found by its accessible name.
  static bool named(Gtk::Widget& widget, const std::string& title) {
    auto accessible = widget.get_accessible();
    return accessible && accessible->get_name() == title;
  }
  // Searches the tree afresh on each call, so comparing two results tells whether a redraw kept
  // the same widget.
  Gtk::Switch* switchOf(const std::string& title) {
    return findFirst<Gtk::Switch>(*screen, [&](Gtk::Switch& s) { return named(s, title); });
  }
  ChoiceList* choiceOf(const std::string& title) {
    return findFirst<ChoiceList>(*screen, [&](ChoiceList& c) { return named(c, title); });
  }
  // The preview stays in the tree while there is no picture, merely hidden. Tests therefore ask
  // isShown() and don't take a missing widget as the sign.
  ImagePreview* preview() {
    return findFirst<ImagePreview>(*screen, [](ImagePreview& p) { return p.get_name() == "fallback-image-preview"; });
  }
  std::vector<std::string> shownTexts() { return visibleTexts(*screen); }
  // The text must equal a whole label: a part of a longer sentence does not match.
  bool shows(const std::string& text) {
    auto texts = shownTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  std::string writeFile(const std::string& name, const std::string& contents) {
    std::string path = harness.storeDirectory() + "/" + name;
    std::ofstream(path) << contents;
    return path;
  }
  std::string writePicture(const std::string& name) {
    std::string path = harness.storeDirectory() + "/" + name;
    // The fill colour is read as RRGGBBAA: red 0x30, green 0x80, blue 0xE0. The last byte has no
    // effect, as the picture has no alpha channel.
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
    gdk_pixbuf_fill(picture, 0x3080E0FF);
    EXPECT_TRUE(gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(picture);
    return path;
  }

  // Before the harness: the controller's virtual camera reads it until the controller goes.
  CameraScript camera;
  ControllerHarness harness;
  std::unique_ptr<Router> router;
  SettingsScreen* screen = nullptr;
};

// Headings, titles, subtitles and the choices shown, as a user reads them top to bottom.
const std::vector<std::string> kDeviceBehavior = {"Settings",
                                                  "DEVICE BEHAVIOR",
                                                  "Default role",
                                                  "Choose which workspace opens when Tessaron starts.",
                                                  "Receive video",
                                                  "Start directly in the preferred mode",
                                                  "Skip the home screen and wait for a connection when Tessaron opens.",
                                                  "Preferred connection",
                                                  "Used when opening the receiver workspace.",
                                                  "Wi-Fi",
                                                  "Send camera video",
                                                  "Allow this device to stream camera video to a receiver.",
                                                  "Receive camera video",
                                                  "Allow this device to accept and display a phone camera stream."};
const std::vector<std::string> kCameraSettings = {"CAMERA SETTINGS", "Use Front Camera",
                                                  "Start with the selfie camera instead of the rear camera."};
const std::vector<std::string> kReceivedVideo = {"RECEIVED VIDEO",
                                                 "Mirror Preview",
                                                 "Flip the received video on the computer.",
                                                 "No-camera fallback image",
                                                 "Show the normal waiting screen when no camera frame is received.",
                                                 "No image"};
const std::vector<std::string> kAudioAndDisplay = {"AUDIO & DISPLAY", "Enable Microphone",
                                                   "Capture audio along with video.", "Keep Display On",
                                                   "Prevent the screen from sleeping while broadcasting."};
const std::vector<std::string> kQualityDefaults = {
    "QUALITY DEFAULTS", "Capture Quality", "Higher qualities require more bandwidth and processing.", "1080p 30 FPS"};
// The third text matches the default status in CameraScript. The parenthesised literals join into
// one label text, not two entries.
const std::vector<std::string> kMeetingApps = {
    "MEETING APP INTEGRATION",
    "Use Tessaron in video apps",
    "Virtual camera support is currently unavailable on this platform.",
    ("Set up Tessaron Camera once, then choose it as your camera in Meet, Zoom, OBS, and other video apps. Debian "
     "may ask for your computer password."),
    "Set up Tessaron Camera",
    "Refresh status",
    "Check video apps"};

struct SectionsCase {
  bool send, receive;
};

class Sections : public Settings, public ::testing::WithParamInterface<SectionsCase> {};

// Builds the expected page from parts in screen order and compares the whole list, so a missing,
// extra or misplaced text fails. With sending off and receiving on it holds device behavior,
// received video, audio and display, then meeting apps.
TEST_P(Sections, FollowSendingAndReceiving) {
  const SectionsCase c = GetParam();
  await(session().setSendVideoEnabled(c.send));
  await(session().setReceiveVideoEnabled(c.receive));
  show(1800);
  // The status answer arrives asynchronously, and until then a checking line stands in the page
  // and would spoil the comparison.
  ASSERT_TRUE(runUntil([&] { return camera.statusRequests == 1 && !shows("Checking virtual camera status\u2026"); }));
  std::vector<std::string> expected = kDeviceBehavior;
  auto append = [&](const std::vector<std::string>& part) {
    expected.insert(expected.end(), part.begin(), part.end());
  };
  if (c.send) append(kCameraSettings);
  if (c.receive) append(kReceivedVideo);
  append(kAudioAndDisplay);
  // Quality depends on sending like the camera settings, but sits below audio and display, hence
  // the second check of c.send.
  if (c.send) append(kQualityDefaults);
  append(kMeetingApps);
  EXPECT_EQ(shownTexts(), expected);
  saveScreenshot(GTK_WIDGET(window->gobj()),
                 std::string("settings-send-") + (c.send ? "on" : "off") + "-receive-" + (c.receive ? "on" : "off"));
}

INSTANTIATE_TEST_SUITE_P(Combinations, Sections,
                         ::testing::Values(SectionsCase{false, false}, SectionsCase{false, true},
                                           SectionsCase{true, false}, SectionsCase{true, true}));

// A change reaches the session field and the screen within the call and the store later. That is
// why the first two are checked directly and the store is polled.
TEST_F(Settings, ASwitchShowsItsSectionAtOnceAndTheBackArrowPops) {
  show();
  EXPECT_FALSE(shows("CAMERA SETTINGS"));
  switchOf("Send camera video")->set_active(true);  // as a click does
  // Before the write has finished: the field changed, and the screen shows it.
  EXPECT_TRUE(session().sendVideoEnabled());
  EXPECT_TRUE(shows("CAMERA SETTINGS"));
  EXPECT_TRUE(shows("QUALITY DEFAULTS"));
  ASSERT_TRUE(runUntil([&] { return harness.store().getBool("sendVideoEnabled") == true; }));

  // set_active() signals a change only when the value differs, so this step depends on the row
  // starting switched on.
  switchOf("Keep Display On")->set_active(false);
  ASSERT_TRUE(runUntil([&] { return harness.store().getBool("keepScreenOn") == false; }));
  EXPECT_FALSE(switchOf("Keep Display On")->get_active());

  choiceOf("Default role")->choose("camera");
  EXPECT_EQ(choiceOf("Default role")->shownLabel(), "Use as camera");
  ASSERT_TRUE(runUntil([&] { return harness.store().getString("preferredRole") == "camera"; }));

  buttonWithTooltip(*screen, "Back")->clicked();
  EXPECT_EQ(router->location(), "/");
}

// The selected 1080p60 is not among the two offered profiles, so the list displays the first of
// them, 720p60, while the session keeps 1080p60. A display fallback must not overwrite what the
// user chose.
TEST_F(Settings, AMaskedSelectionShowsTheFirstAvailableProfileWithoutChangingIt) {
  await(session().setSendVideoEnabled(true));
  harness.usbBridge->onCapabilities(0b0110);  // 720p60 and 1080p30
  await(session().setQuality("1080p60"));
  show();
  ChoiceList* quality = choiceOf("Capture Quality");
  ASSERT_NE(quality, nullptr);
  EXPECT_EQ(quality->choices(), (std::vector<Choice>{{"720p60", "720p 60 FPS"}, {"1080p30", "1080p 30 FPS"}}));
  EXPECT_EQ(quality->shownLabel(), "720p 60 FPS");
  EXPECT_EQ(session().qualityId(), "1080p60");
  // Rules out just one thing, that the displayed profile was written back to the store.
  EXPECT_FALSE(harness.store().getString("quality") == "720p60");

  quality->choose("1080p30");
  EXPECT_EQ(session().qualityId(), "1080p30");
  EXPECT_EQ(quality->shownLabel(), "1080p 30 FPS");
  EXPECT_TRUE(runUntil([&] { return harness.store().getString("quality") == "1080p30"; }));
}

// One screen goes through six steps: cancel, pick, cancel again, refusal, undecodable file, clear.
// Each starts from the state the previous one left, so they can't be reordered.
TEST_F(Settings, TheFallbackPickerCanBeCancelledAndReplacesAnImageWhenOneIsSet) {
  show(1000);
  ChoiceList* fallback = choiceOf("No-camera fallback image");
  ASSERT_NE(fallback, nullptr);
  // Opened and picked as with the mouse; the user then cancels the picker.
  fallback->set_active(true);
  ASSERT_TRUE(runUntil([&] { return fallback->get_popover()->get_visible(); }));
  auto* entry = findFirst<Gtk::ModelButton>(
      *fallback->get_popover(), [](Gtk::ModelButton& b) { return b.property_text().get_value() == "Fallback image"; });
  ASSERT_NE(entry, nullptr);
  entry->clicked();
  EXPECT_TRUE(runUntil([&] { return !fallback->get_popover()->get_visible(); }, 5s));
  EXPECT_EQ(harness.log.count("fallback.pickAndStore"), 1u);
  EXPECT_EQ(fallback->shownLabel(), "No image");
  EXPECT_TRUE(shows("Show the normal waiting screen when no camera frame is received."));
  EXPECT_FALSE(isShown(*preview()));

  harness.fallbackImages->nextPick = writePicture("first.png");
  fallback->choose("image");
  ASSERT_TRUE(runUntil([&] { return fallback->shownLabel() == "Fallback image"; }));
  EXPECT_TRUE(shows("Show the selected image when no camera frame is received."));
  EXPECT_TRUE(isShown(*preview()));
  // Gives the layout time to settle before the height is read. The picture is 48 pixels high, so
  // 150 shows that the preview takes its own height and not the picture's.
  runFor(100ms);
  EXPECT_EQ(preview()->get_allocated_height(), 150);
  saveScreenshot(GTK_WIDGET(window->gobj()), "settings-fallback-image");

  // Chosen again while an image is set: the picker opens again; cancelling keeps the image.
  harness.fallbackImages->nextPick.reset();
  fallback->choose("image");
  // A cancelled pick changes nothing that could be waited for, hence the fixed time. The count is
  // 3: the first cancel, the successful pick and this one.
  runFor(50ms);
  EXPECT_EQ(harness.log.count("fallback.pickAndStore"), 3u);
  EXPECT_EQ(fallback->shownLabel(), "Fallback image");
  EXPECT_TRUE(isShown(*preview()));

  // A file the service refuses: its sentence in a bar, and the picture set before stays.
  const std::optional<std::string> kept = session().fallbackImagePath();
  // Serves one pick: the later choice of broken.png succeeds without clearing it.
  harness.fallbackImages->nextFailure = std::make_exception_ptr(UnreadableImageException());
  fallback->choose("image");
  // The bar is the sign that the refusal has arrived; path, label and preview are the same before
  // and after.
  ASSERT_TRUE(runUntil([&] { return bars->current() != nullptr; }));
  EXPECT_EQ(bars->current()->text, "This file is not an image Tessaron can read.");
  EXPECT_EQ(session().fallbackImagePath(), kept);
  EXPECT_EQ(fallback->shownLabel(), "Fallback image");
  EXPECT_TRUE(isShown(*preview()));

  // A stored file that no longer decodes shows nothing under the row.
  harness.fallbackImages->nextPick = writeFile("broken.png", "not a picture");
  fallback->choose("image");
  // Waits on the path because the label already reads "Fallback image". The label follows the
  // stored path, while the preview also needs the file to decode.
  ASSERT_TRUE(runUntil([&] { return session().fallbackImagePath() == harness.fallbackImages->nextPick; }));
  EXPECT_EQ(fallback->shownLabel(), "Fallback image");
  EXPECT_FALSE(isShown(*preview()));

  fallback->choose("none");
  ASSERT_TRUE(runUntil([&] { return harness.log.contains("fallback.clear"); }));
  EXPECT_EQ(fallback->shownLabel(), "No image");
}

TEST_F(Settings, ARedrawKeepsTheScrollPositionAndTheKeyboardFocus) {
  show(400);
  auto adjustment = screen->scroller().get_vadjustment();
  // The furthest scroll value is upper minus page size. If it were below 300, set_value() would be
  // clamped and the later comparison would fail for the wrong reason.
  ASSERT_GT(adjustment->get_upper() - adjustment->get_page_size(), 300);
  Gtk::Switch* microphone = switchOf("Enable Microphone");
  // Focus comes before scrolling, since taking focus can itself scroll the widget into view and
  // move the position away from 300.
  microphone->grab_focus();
  ASSERT_EQ(window->get_focus(), microphone);
  adjustment->set_value(300);
  runFor(50ms);

  harness.showStatus(LinkStatus{LinkRole::receiver, LinkPhase::waiting, "Ready", {}});
  await(session().setLaunchDirectly(true));
  runFor(100ms);
  // Proves the redraw took place; without it an unchanged position and focus would say nothing.
  EXPECT_TRUE(switchOf("Start directly in the preferred mode")->get_active());
  EXPECT_EQ(adjustment->get_value(), 300);
  EXPECT_EQ(window->get_focus(), microphone);
  // The same pointer means the row was updated in place. A rebuilt switch would have lost the
  // focus.
  EXPECT_EQ(switchOf("Enable Microphone"), microphone);
}

}  // namespace
}  // namespace tessaron::testing
