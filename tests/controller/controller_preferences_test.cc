/*
 * Checks how the session controller reads, migrates, changes and saves its settings, and what it
 * passes on to the USB bridge, the virtual camera and the wake lock. Tests fill the harness's
 * store before readyController() when start-up should find the values, and afterwards when a later
 * event should. A second harness on the same folder stands for the next program start. Settings
 * live under a bare key, or under "device.<serial>." when a phone keeps its own value, and much of
 * the code below checks which of the two is written.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "fake_services.h"
#include "tessaron/testing/async_test.h"

namespace tessaron::testing {
namespace {

// Sorted so that a test can compare the complete set of keys without depending on the order in
// which the store lists them.
std::vector<std::string> sortedKeys(PreferenceStore& store) {
  auto keys = store.getKeys();
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(SessionControllerPreferences, AFirstStartLeavesOnlyTheMigrationMarker) {
  ControllerHarness h;
  auto& c = h.readyController();
  EXPECT_FALSE(c.sendVideoEnabled());
  EXPECT_TRUE(c.receiveVideoEnabled());
  EXPECT_TRUE(c.audioEnabled());
  EXPECT_FALSE(c.useFrontCamera());
  EXPECT_FALSE(c.mirrorPreview());
  EXPECT_EQ(c.orientationMode(), OrientationMode::automatic);
  EXPECT_EQ(c.manualRotation(), 0);
  EXPECT_EQ(c.cropMode(), CropMode::fit);
  EXPECT_FALSE(c.fillScreen());
  EXPECT_EQ(c.cropPosition(), (CropPosition{0, 0}));
  EXPECT_EQ(c.freeCropRect(), (engine::PictureRegion{0, 0, 1, 1}));
  EXPECT_TRUE(c.keepScreenOn());
  EXPECT_TRUE(c.virtualCameraEnabled());
  EXPECT_EQ(c.qualityId(), "1080p30");
  EXPECT_EQ(c.defaultTransport(), LinkTransport::wifi);
  // A computer receives: nothing is written for the role until the user chooses one.
  EXPECT_EQ(c.preferredRole(), LinkRole::receiver);
  EXPECT_FALSE(c.launchDirectly());
  // The list is compared whole, so a default value written to the store during start-up would fail
  // here.
  EXPECT_EQ(sortedKeys(h.store()), std::vector<std::string>{"sourceRotationAware2"});
  EXPECT_EQ(h.store().getBool("sourceRotationAware2"), true);
  // What start-up pushes to the services.
  EXPECT_EQ(h.usbBridge->gravity, std::vector<bool>{false});
  // Each list holds a single entry: start-up pushes each value once, not once per setting it
  // reads.
  EXPECT_EQ(h.virtualCamera->enabled, std::vector<bool>{true});
  EXPECT_EQ(h.virtualCamera->rotations, std::vector<int>{0});
  EXPECT_EQ(h.virtualCamera->mirrors, std::vector<bool>{false});
}

TEST(SessionControllerPreferences, StoredSettingsAreReadAtStart) {
  ControllerHarness h;
  auto& s = h.store();
  // With the marker already present the migration does not run; otherwise it would remove the
  // rotation and orientation stored below.
  await(s.setBool("sourceRotationAware2", true));
  await(s.setBool("sendVideoEnabled", true));
  await(s.setBool("receiveVideoEnabled", false));
  await(s.setBool("mirrorPreview", true));
  await(s.setInt("rotation", 90));
  await(s.setString("orientationMode", "portrait"));  // taken as stored, not recomputed
  await(s.setString("cropMode", "free"));
  await(s.setDouble("cropPositionX", -0.5));
  // The store keeps the left edge and the width, while the region holds edges: 0.25 + 0.5 gives
  // the right edge 0.75 expected below. The vertical values are not stored and come out as 0 and
  // 1.
  await(s.setDouble("freeCropX", 0.25));
  await(s.setDouble("freeCropWidth", 0.5));
  await(s.setBool("virtualCameraEnabled", false));
  // Not a quality id the controller takes, so the default "1080p30" is expected below.
  await(s.setString("quality", "4K"));
  await(s.setString("defaultTransport", "usb"));
  await(s.setString("preferredRole", "receiver"));
  await(s.setBool("launchDirectly", true));
  auto& c = h.readyController();
  EXPECT_TRUE(c.sendVideoEnabled());
  EXPECT_FALSE(c.receiveVideoEnabled());
  EXPECT_TRUE(c.mirrorPreview());
  EXPECT_EQ(c.manualRotation(), 90);
  EXPECT_EQ(c.orientationMode(), OrientationMode::portrait);
  EXPECT_EQ(c.cropMode(), CropMode::free);
  EXPECT_FALSE(c.fillScreen());  // not recomputed from the crop mode
  EXPECT_EQ(c.cropPosition(), (CropPosition{-0.5, 0}));
  EXPECT_EQ(c.freeCropRect(), (engine::PictureRegion{0.25, 0, 0.75, 1}));
  EXPECT_FALSE(c.virtualCameraEnabled());
  // A disabled virtual camera gets no enable call at all, not a call with false, yet it is still
  // told the rotation.
  EXPECT_TRUE(h.virtualCamera->enabled.empty());
  EXPECT_EQ(h.virtualCamera->rotations, std::vector<int>{90});
  EXPECT_EQ(c.qualityId(), "1080p30");
  EXPECT_EQ(c.defaultTransport(), LinkTransport::usb);
  EXPECT_EQ(c.preferredRole(), LinkRole::receiver);
  EXPECT_TRUE(c.launchDirectly());
}

TEST(SessionControllerPreferences, TheMigrationResetsOrientationOnce) {
  ControllerHarness first;
  auto& s = first.store();
  // No marker is stored, so start-up migrates. The bare and the per-phone orientation keys must
  // both go, while mirrorPreview must survive.
  await(s.setInt("rotation", 90));
  await(s.setString("orientationMode", "landscape"));
  await(s.setInt("device.X.rotation", 90));
  await(s.setString("device.X.orientationMode", "landscape"));
  await(s.setBool("mirrorPreview", true));
  auto& c = first.readyController();
  EXPECT_EQ(c.orientationMode(), OrientationMode::automatic);
  EXPECT_EQ(c.manualRotation(), 0);
  EXPECT_EQ(sortedKeys(s), (std::vector<std::string>{"mirrorPreview", "sourceRotationAware2"}));
  await(c.setOrientationMode(OrientationMode::reverseLandscape));

  // Opens the same folder, where the marker now exists. A migration that ran again would throw
  // away the mode the user has just chosen.
  ControllerHarness second(first.storeDirectory());
  auto& again = second.readyController();
  EXPECT_EQ(again.orientationMode(), OrientationMode::reverseLandscape);
  EXPECT_EQ(again.manualRotation(), 270);
}

TEST(SessionControllerPreferences, FillScreenWithoutCropModeStartsInFill) {
  ControllerHarness h;
  // Only fillScreen is stored. With no cropMode to read, it decides the crop mode, and the USB
  // bridge is told to fill as well.
  await(h.store().setBool("fillScreen", true));
  auto& c = h.readyController();
  EXPECT_EQ(c.cropMode(), CropMode::fill);
  EXPECT_TRUE(c.fillScreen());
  EXPECT_EQ(h.usbBridge->gravity, std::vector<bool>{true});
}

TEST(SessionControllerPreferences, AVanishedFallbackImageIsForgotten) {
  ControllerHarness h;
  // The file is never created. Start-up has to drop the stored key as well as the field, or it
  // would meet the same dead path at the next start.
  await(h.store().setString("fallbackImagePath", h.storeDirectory() + "/gone.png"));
  auto& c = h.readyController();
  EXPECT_FALSE(c.fallbackImagePath().has_value());
  EXPECT_FALSE(h.store().containsKey("fallbackImagePath"));
}

TEST(SessionControllerPreferences, AnExistingFallbackImageIsKept) {
  ControllerHarness h;
  std::string path = h.storeDirectory() + "/fallback-image.png";
  // A real picture is needed, because start-up removes one it cannot read. gdk_pixbuf_new leaves
  // the pixels uninitialised, hence the fill.
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 32, 18);
  gdk_pixbuf_fill(picture, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(picture);
  await(h.store().setString("fallbackImagePath", path));
  auto& c = h.readyController();
  EXPECT_EQ(c.fallbackImagePath(), path);
  EXPECT_FALSE(c.takeNotice().has_value());
}

TEST(SessionControllerPreferences, AFallbackImageReplacedByGarbageIsRemovedAndTheUserIsTold) {
  ControllerHarness h;
  std::string path = h.storeDirectory() + "/fallback-image.png";
  // Starts with the PNG signature, so a look at the first bytes or at the file name would accept
  // it; only decoding shows that it is no picture.
  const std::string garbage = "\x89PNG\r\n\x1a\n then anything but a picture";
  ASSERT_TRUE(g_file_set_contents(path.c_str(), garbage.data(), static_cast<gssize>(garbage.size()), nullptr));
  await(h.store().setString("fallbackImagePath", path));
  auto& c = h.readyController();
  EXPECT_FALSE(c.fallbackImagePath().has_value());
  EXPECT_FALSE(h.store().containsKey("fallbackImagePath"));
  EXPECT_TRUE(h.log.contains("fallback.clear"));
  // value_or turns a missing notice into a failed comparison with a readable text instead of an
  // exception.
  EXPECT_EQ(c.takeNotice().value_or(SessionNotice{}).text,
            "The fallback image could not be read and was removed. Choose a picture again in Settings.");
  EXPECT_FALSE(c.takeNotice().has_value());
}

// The settings folder made read-only (an immutable folder: root passes every permission check) or
// full (a file size limit of zero bytes: writing fails as on a full disk).
struct UnsavableCase {
  // Serves as the test name suffix and completes the sentence shown when the case is skipped.
  const char* name;
  // Breaks the folder and returns what undoes it, or nothing when this machine cannot.
  std::function<std::optional<std::function<void()>>(const std::string& directory)> breakFolder;
  // The system's text for the error, which the notice repeats in brackets.
  const char* cause;
};

class UnsavableSettings : public ::testing::TestWithParam<UnsavableCase> {};

TEST_P(UnsavableSettings, TheProgramRunsOnAndSaysSoOnce) {
  ControllerHarness h;
  // Has to be saved while the folder still works, so that start-up has something to read from the
  // broken one.
  await(h.store().setBool("launchDirectly", true));
  // Broken before start-up, which has the migration marker to write and so already meets the
  // failure.
  const auto undo = GetParam().breakFolder(h.storeDirectory());
  if (!undo) GTEST_SKIP() << "this file system cannot make the folder " << GetParam().name;
  auto& c = h.readyController();
  EXPECT_TRUE(c.launchDirectly());  // what was saved before still counts

  // Several writes fail from here on, but the user must get one notice, not one for each.
  await(c.setLaunchDirectly(false));
  await(c.setPreferredRole(LinkRole::receiver));
  await(c.startReceiver(LinkTransport::wifi));  // writes "defaultTransport" first
  (*undo)();
  // The folder works again before the checks run. The fields hold the new choices although the
  // writes failed.
  EXPECT_FALSE(c.launchDirectly());
  EXPECT_EQ(c.preferredRole(), LinkRole::receiver);
  EXPECT_EQ(c.status().message, "Scan the code with your phone");
  EXPECT_EQ(c.takeNotice().value_or(SessionNotice{}).text, "Tessaron cannot save your settings (" +
                                                               std::string(GetParam().cause) +
                                                               "). Changes last until Tessaron closes.");
  // The notice was taken above; a second one would mean that each failed write reports for itself.
  EXPECT_FALSE(c.takeNotice().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnsavableSettings,
    ::testing::Values(UnsavableCase{"ReadOnly",
                                    [](const std::string& directory) -> std::optional<std::function<void()>> {
                                      if (geteuid() != 0) {
                                        // Read and enter stay allowed, so the stored settings can
                                        // be loaded, but no file can be created or replaced in the
                                        // folder.
                                        g_chmod(directory.c_str(), 0500);
                                        return [directory] { g_chmod(directory.c_str(), 0700); };
                                      }
                                      // Fails where the file system has no immutable flag or the
                                      // process may not set it; the test is then skipped. The flag
                                      // gives "Operation not permitted", the plain permission bits
                                      // give "Permission denied", so the expected cause depends on
                                      // the user too.
                                      if (system(("chattr +i '" + directory + "' 2>/dev/null").c_str()) != 0)
                                        return std::nullopt;
                                      // The negation uses the result, which a cast to void alone
                                      // does not do for GCC's unused result warning. The flag must
                                      // be cleared, or the folder could not be deleted.
                                      return [directory] { (void)!system(("chattr -i '" + directory + "'").c_str()); };
                                    },
                                    geteuid() == 0 ? "Operation not permitted" : "Permission denied"},
                      UnsavableCase{"Full",
                                    [](const std::string&) -> std::optional<std::function<void()>> {
                                      // By default this signal ends the process when a write
                                      // passes the limit. Ignored, it lets the write fail with an
                                      // error that the store can report.
                                      signal(SIGXFSZ, SIG_IGN);
                                      rlimit saved{};
                                      getrlimit(RLIMIT_FSIZE, &saved);
                                      rlimit none = saved;
                                      // Only the soft limit drops to zero. The hard limit stays,
                                      // so a process without privileges may raise the soft one
                                      // again afterwards.
                                      none.rlim_cur = 0;
                                      setrlimit(RLIMIT_FSIZE, &none);
                                      // Captured by value, because the returned function runs
                                      // after this one has ended and its locals are gone.
                                      return [saved] { setrlimit(RLIMIT_FSIZE, &saved); };
                                    },
                                    "File too large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionControllerPreferences, RotatePreviewCyclesFromAutoThroughLandscape) {
  ControllerHarness h;
  auto& c = h.readyController();
  std::vector<std::pair<OrientationMode, int>> seen;
  // Five turns for four modes, to show the wrap: 270 + 90 comes round to 0, then 90 again. Once
  // left, automatic is not part of the cycle.
  for (int i = 0; i < 5; ++i) {
    await(c.rotatePreview());
    seen.emplace_back(c.orientationMode(), c.manualRotation());
  }
  EXPECT_EQ(seen, (std::vector<std::pair<OrientationMode, int>>{{OrientationMode::landscape, 90},
                                                                {OrientationMode::reversePortrait, 180},
                                                                {OrientationMode::reverseLandscape, 270},
                                                                {OrientationMode::portrait, 0},
                                                                {OrientationMode::landscape, 90}}));
}

TEST(SessionControllerPreferences, TheAppliedRotationAddsSourceAndManualRotation) {
  ControllerHarness h;
  auto& c = h.readyController();
  // Angles are brought into the range 0 to 359, so -90 becomes 270.
  h.usbBridge->onSourceRotation(-90);
  EXPECT_EQ(c.sourceRotation(), 270);
  EXPECT_EQ(h.virtualCamera->rotations.back(), 270);
  int notifications = h.notifications;
  // 630 is 360 + 270, the same angle as before, so nothing has changed and nobody is notified.
  h.usbBridge->onSourceRotation(630);
  EXPECT_EQ(h.notifications, notifications);
  // This mode stands for 180 degrees: 270 + 180 = 450, which is 90 after a full turn.
  await(c.setOrientationMode(OrientationMode::reversePortrait));
  EXPECT_EQ(c.appliedRotation(), 90);
  EXPECT_EQ(h.virtualCamera->rotations.back(), 90);
}

TEST(SessionControllerPreferences, UnknownModeNamesChangeAndWriteNothing) {
  ControllerHarness h;
  // Keeps the migration from deleting the odd orientation name before it is read.
  await(h.store().setBool("sourceRotationAware2", true));
  await(h.store().setString("cropMode", "stretch"));
  await(h.store().setString("orientationMode", "sideways"));
  auto& c = h.readyController();
  // Stored names that are no mode read as absent.
  EXPECT_EQ(c.cropMode(), CropMode::fit);
  EXPECT_EQ(c.orientationMode(), OrientationMode::automatic);
  auto keys = sortedKeys(h.store());
  int notifications = h.notifications;
  // A phone asking for a mode by a name that is none changes nothing.
  h.usbBridge->onOrientationRequested("sideways");
  EXPECT_EQ(c.orientationMode(), OrientationMode::automatic);
  // The unknown name stays in the store: reading it as absent does not repair or remove it.
  EXPECT_EQ(h.store().getString("orientationMode"), "sideways");
  EXPECT_EQ(sortedKeys(h.store()), keys);
  EXPECT_EQ(h.notifications, notifications);
  h.usbBridge->onOrientationRequested("reverseLandscape");
  // Done when the controller notifies, after it stored the mode.
  ASSERT_TRUE(runUntil([&] { return h.notifications > notifications; }));
  EXPECT_EQ(c.orientationMode(), OrientationMode::reverseLandscape);
  EXPECT_EQ(h.store().getString("orientationMode"), "reverseLandscape");
}

TEST(SessionControllerPreferences, FreeCropRectangleIsClamped) {
  ControllerHarness h;
  auto& c = h.readyController();
  // The right edge 0.5 lies left of the left edge 0.8, so it is raised to 0.8. The result is an
  // empty region, not one turned inside out.
  c.updateFreeCropRect(engine::PictureRegion{0.8, 0.1, 0.5, 0.9});
  EXPECT_EQ(c.freeCropRect(), (engine::PictureRegion{0.8, 0.1, 0.8, 0.9}));
  // Here the edges lie outside the picture: -0.2 and -1 become 0, and 1.5 becomes 1.
  c.updateFreeCropRect(engine::PictureRegion{-0.2, -1, 1.5, 0.5});
  EXPECT_EQ(c.freeCropRect(), (engine::PictureRegion{0, 0, 1, 0.5}));
  c.updateCropPosition(CropPosition{-3, 0.25});
  EXPECT_EQ(c.cropPosition(), (CropPosition{-1, 0.25}));
  EXPECT_FALSE(h.store().containsKey("cropPositionX"));  // dragging never writes
  await(c.saveFreeCropRect());
  await(c.saveCropPosition());
  EXPECT_EQ(h.store().getDouble("freeCropX"), 0);
  // Saved as a width, right edge minus left edge: 1 - 0. The height below is 0.5 - 0 in the same
  // way.
  EXPECT_EQ(h.store().getDouble("freeCropWidth"), 1);
  EXPECT_EQ(h.store().getDouble("freeCropHeight"), 0.5);
  EXPECT_EQ(h.store().getDouble("cropPositionX"), -1);
  // Unlike dragging, a reset writes at once and needs no save call after it.
  await(c.resetCropPosition());
  EXPECT_EQ(h.store().getDouble("cropPositionX"), 0);
}

// A phone with serial ABC is connected over USB.
class WithPhoneConnected : public ::testing::Test {
 protected:
  void SetUp() override {
    c = &h.readyController();
    await(c->startReceiver(LinkTransport::usb));
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on this
    // serial in their keys.
    ASSERT_EQ(c->selectedUsbDevice(), (UsbDevice{"ABC123", "Pixel_7"}));
  }
  ControllerHarness h;
  // Points to the controller owned by the harness above and is valid as long as that harness
  // lives.
  SessionController* c = nullptr;
};

TEST_F(WithPhoneConnected, DisplaySettingsAreWrittenForThatPhoneOnly) {
  await(c->setMirrorPreview(true));
  await(c->setCropMode(CropMode::fill));
  c->updateCropPosition(CropPosition{0.5, -0.5});
  await(c->saveCropPosition());
  EXPECT_EQ(h.store().getBool("device.ABC123.mirrorPreview"), true);
  EXPECT_EQ(h.store().getString("device.ABC123.cropMode"), "fill");
  // Setting the crop mode also writes this flag, so the two stored values agree.
  EXPECT_EQ(h.store().getBool("device.ABC123.fillScreen"), true);
  EXPECT_EQ(h.store().getDouble("device.ABC123.cropPositionX"), 0.5);
  // The bare keys hold what applies without a phone; writing them here would carry one phone's
  // look over to others.
  for (const char* bare : {"mirrorPreview", "cropMode", "fillScreen", "cropPositionX"}) {
    EXPECT_FALSE(h.store().containsKey(bare)) << bare;
  }
  EXPECT_EQ(h.virtualCamera->mirrors.back(), true);
  EXPECT_EQ(h.usbBridge->gravity.back(), true);
}

TEST_F(WithPhoneConnected, OrientationIsWrittenForThePhoneAndGlobally) {
  // Orientation differs from the other display settings: both keys are written, and the angle is
  // stored beside the mode name.
  await(c->setOrientationMode(OrientationMode::portrait));
  EXPECT_EQ(h.store().getString("device.ABC123.orientationMode"), "portrait");
  EXPECT_EQ(h.store().getInt("device.ABC123.rotation"), 0);
  EXPECT_EQ(h.store().getString("orientationMode"), "portrait");
  EXPECT_EQ(h.store().getInt("rotation"), 0);
}

TEST_F(WithPhoneConnected, AConnectingPhoneRestoresItsOwnSettings) {
  // Written after SetUp has already selected the phone, so these values can only arrive through
  // the connection event below.
  await(h.store().setString("device.ABC123.orientationMode", "landscape"));
  await(h.store().setBool("device.ABC123.mirrorPreview", true));
  await(h.store().setString("device.ABC123.cropMode", "free"));
  await(h.store().setDouble("device.ABC123.freeCropX", 0.1));
  await(h.store().setDouble("device.ABC123.freeCropWidth", 0.5));
  int notifications = h.notifications;
  h.usbBridge->onConnected(1280, 720, 30, std::nullopt);
  EXPECT_EQ(c->status(), (LinkStatus{LinkRole::receiver, LinkPhase::connected, "Live over USB", {}}));
  // The status changes within the callback, but the settings follow later. Waiting for the mirror
  // flag and then for three notifications lets the restore finish before the remaining values are
  // read.
  ASSERT_TRUE(runUntil([&] { return c->mirrorPreview(); }));
  ASSERT_TRUE(runUntil([&] { return h.notifications >= notifications + 3; }));
  EXPECT_EQ(c->orientationMode(), OrientationMode::landscape);
  EXPECT_EQ(c->manualRotation(), 90);
  EXPECT_EQ(c->cropMode(), CropMode::free);
  // No fillScreen is stored for this phone, yet it comes out true with the free crop mode. At
  // start-up, the same mode under the bare key leaves it false.
  EXPECT_TRUE(c->fillScreen());
  EXPECT_EQ(c->freeCropRect(), (engine::PictureRegion{0.1, 0, 0.6, 1}));
  EXPECT_EQ(h.virtualCamera->rotations.back(), 90);
  // Built from the frame height and rate the phone reported, 1280 by 720 at 30.
  EXPECT_EQ(c->streamQualityId(), "720p30");
}

TEST(SessionControllerPreferences, SettersChangeTheFieldAtOnceAndNotifyLast) {
  ControllerHarness h;
  auto& c = h.readyController();
  int notifications = h.notifications;
  // Deliberately not awaited yet: the new value must be readable at once, while listeners hear of
  // it only when the write is done.
  auto write = c.setSendVideoEnabled(true);
  EXPECT_TRUE(c.sendVideoEnabled());
  EXPECT_EQ(h.notifications, notifications);
  await(write);
  EXPECT_EQ(h.notifications, notifications + 1);
  await(c.setLaunchDirectly(true));
  await(c.setPreferredRole(LinkRole::receiver));
  await(c.setDefaultTransport(LinkTransport::usb));
  await(c.setVirtualCameraEnabled(false));
  await(c.toggleKeepScreenOn());
  // The next harness reads the same folder, so everything has to be on disk before it starts.
  await(h.store().flush());

  ControllerHarness next(h.storeDirectory());
  auto& again = next.readyController();
  EXPECT_TRUE(again.sendVideoEnabled());
  EXPECT_TRUE(again.launchDirectly());
  EXPECT_EQ(again.preferredRole(), LinkRole::receiver);
  EXPECT_EQ(again.defaultTransport(), LinkTransport::usb);
  EXPECT_FALSE(again.virtualCameraEnabled());
  EXPECT_FALSE(again.keepScreenOn());
}

TEST(SessionControllerPreferences, KeepScreenOnDrivesTheWakeLockOnlyForALiveCamera) {
  ControllerHarness h;
  auto& c = h.readyController();
  // Drops what start-up may have recorded, so that the list shows only the effect of the toggles.
  h.wakeLock.clear();
  await(c.toggleKeepScreenOn());
  EXPECT_TRUE(h.wakeLock.empty());
  h.showStatus(LinkStatus{LinkRole::camera, LinkPhase::connected, "Live to receiver", {}});
  // The setting starts as true; the first toggle made it false while idle, and this one makes it
  // true with the camera live. Hence a single true in the list.
  await(c.toggleKeepScreenOn());
  EXPECT_EQ(h.wakeLock, std::vector<bool>{true});
}

TEST(SessionControllerPreferences, PickingAndClearingTheFallbackImage) {
  ControllerHarness h;
  auto& c = h.readyController();
  // No next pick is set on the fake, which stands for a closed dialog. Nothing may be stored then.
  await(c.pickFallbackImage());  // cancelled
  EXPECT_FALSE(h.store().containsKey("fallbackImagePath"));
  h.fallbackImages->nextPick = "/data/fallback/fallback-image.png";
  await(c.pickFallbackImage());
  EXPECT_EQ(c.fallbackImagePath(), "/data/fallback/fallback-image.png");
  EXPECT_EQ(h.store().getString("fallbackImagePath"), "/data/fallback/fallback-image.png");
  await(c.clearFallbackImage());
  EXPECT_FALSE(c.fallbackImagePath().has_value());
  EXPECT_FALSE(h.store().containsKey("fallbackImagePath"));
  EXPECT_TRUE(h.log.contains("fallback.clear"));
}

// Whatever the setters write, with and without a phone, lands on a key of the settings table: a
// bare key, or a phone's key for a setting that phones keep their own value of.
TEST(SessionControllerPreferences, EveryWrittenKeyIsDeclaredInTheSettingsTable) {
  ControllerHarness h;
  auto& c = h.readyController();
  // Run twice, first without a phone for the bare keys and then with one for the phone's keys. A
  // new setter that saves something belongs in here, or its key goes unchecked.
  auto writeEverything = [&] {
    await(c.setSendVideoEnabled(true));
    await(c.setReceiveVideoEnabled(false));
    await(c.setAudioEnabled(false));
    await(c.switchCamera());
    await(c.toggleKeepScreenOn());
    await(c.setVirtualCameraEnabled(false));
    await(c.setQuality("720p60"));
    await(c.setDefaultTransport(LinkTransport::usb));
    await(c.setPreferredRole(LinkRole::receiver));
    await(c.setLaunchDirectly(true));
    await(c.setOrientationMode(OrientationMode::landscape));
    await(c.setMirrorPreview(true));
    await(c.setCropMode(CropMode::free));
    await(c.saveCropPosition());
    await(c.saveFreeCropRect());
  };
  writeEverything();
  // The first run switched receiving off; it is switched on again before the receiver starts.
  await(c.setReceiveVideoEnabled(true));
  await(c.startReceiver(LinkTransport::usb));
  ASSERT_TRUE(c.selectedUsbDevice().has_value());
  writeEverything();

  std::set<std::string> seen;
  for (const std::string& key : h.store().getKeys()) {
    std::string bare = key;
    const std::string phone = "device." + h.usbBridge->devices.front().serial + ".";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "device.ABC123.cropMode" is cut to "cropMode".
    if (key.rfind(phone, 0) == 0) bare = key.substr(phone.size());
    auto entry = std::find_if(settings::kAll.begin(), settings::kAll.end(),
                              [&](const settings::SettingKey& s) { return s.key == bare; });
    // Must stop the test on failure, because the entry is dereferenced below and the end iterator
    // may not be.
    ASSERT_NE(entry, settings::kAll.end()) << key;
    if (bare != key) {
      // A phone's key is allowed only for a setting that is not purely global.
      EXPECT_NE(entry->scope, SettingScope::global) << key;
    }
    seen.insert(key);
  }
  // Shows that the loop saw both kinds of key; with only bare keys in the store, the scope check
  // would never have run.
  EXPECT_TRUE(seen.count("device." + h.usbBridge->devices.front().serial + ".cropMode"));
  EXPECT_TRUE(seen.count("preferredRole"));
}

TEST(SessionControllerPreferences, TheSettingsTableHasEachKeyOnce) {
  std::set<std::string_view> keys;
  for (const settings::SettingKey& s : settings::kAll) {
    // insert() reports false for a key already in the set. A duplicate would matter above, where
    // the search stops at the first match and never sees the second entry's scope.
    EXPECT_TRUE(keys.insert(s.key).second) << s.key;
  }
}

}  // namespace
}  // namespace tessaron::testing
