// Settings: the start-up reads, per-phone display settings and the setters. The keys, their types,
// defaults and scopes are declared once, in settings.h.
#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>
#include <utility>

#include <glib.h>

#include "application/session_controller.h"
#include "data/services/fallback_image_service.h"
#include "data/services/usb_bridge_service.h"
#include "data/services/virtual_camera_service.h"
#include "tessaron/platform/preference_store.h"

namespace tessaron {

namespace {

// Its value is for callers that ask; a setter only waits for it.
Future<void> whenDone(Future<bool> step) { co_await step; }

// The writes are taken by value so that they live in this coroutine's frame while it is suspended.
// A failed write does not end the loop: the rest are still awaited, and the caller hears of the
// failure only afterwards.
Future<void> awaitAll(std::vector<Future<void>> writes) {
  std::exception_ptr error;
  for (auto& write : writes) {
    try {
      co_await write;
    } catch (...) {
      // The first failure wins; later ones are dropped, since only one exception can be rethrown.
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace

Future<PreferenceStore*> SessionController::store() { return dependencies_.preferences(); }

// A connected phone comes before the selected one, and a serial of A1 turns the key into
// "device.A1." followed by the key. Without a phone, or with an empty serial, the bare key comes
// back, so phones that report no serial share one value.
std::string SessionController::devicePreferenceKey(const std::string& key) const {
  std::optional<UsbDevice> device = usbBridge_->connectedDevice;
  if (!device) device = selectedUsbDevice_;
  if (!device || device->serial.empty()) return key;
  return "device." + device->serial + "." + key;
}

// Runs its removal once per settings store: it drops the stored rotation and mode, bare and per
// phone, so that later reads find none and use the defaults.
Future<void> SessionController::migrateManualRotationPreferences() {
  PreferenceStore* prefs = co_await store();
  const std::string marker(settings::sourceRotationAware2.key);
  // Comparing the optional with true lets a missing marker and a stored false both go on to the
  // removal.
  if (readSetting(*prefs, settings::sourceRotationAware2, marker) == true) co_return;
  const std::string rotationKey(settings::rotation.key);
  const std::string modeKey(settings::orientationMode.key);
  for (const std::string& key : prefs->getKeys()) {
    // The leading dot matches the form devicePreferenceKey builds, so a phone's copy is found
    // without knowing its serial, and a key that merely ends in the same letters is left alone.
    if (key == rotationKey || key == modeKey || key.ends_with("." + rotationKey) || key.ends_with("." + modeKey)) {
      co_await prefs->remove(key);
    }
  }
  // The marker is written last: if a removal throws, the next start goes through the keys again.
  co_await writeSetting(*prefs, settings::sourceRotationAware2, marker, true);
}

Future<void> SessionController::loadPreferences() {
  PreferenceStore* prefs = co_await store();
  // A settings folder that is read-only or full must not stop a start or a setter: the values live
  // on in memory, and the user is told once.
  prefs->keepGoingWhenUnsaved([this](const std::string& cause) {
    postNotice("Tessaron cannot save your settings (" + cause + "). Changes last until Tessaron closes.");
  });
  // This must come before the reads below, or they would pick up the rotation and mode it is about
  // to remove. It writes too, so the handler for unsaved settings is already in place.
  co_await migrateManualRotationPreferences();
  // Start-up reads the bare keys only; a phone's own values are read when it connects.
  auto stored = [&](const auto& setting) { return readSetting(*prefs, setting, std::string(setting.key)); };
  // The default is converted to the type the setting is read as, which can differ from the type it
  // is declared with.
  auto storedOrDefault = [&](const auto& setting) {
    using Value = typename SettingStorage<std::decay_t<decltype(setting.defaultValue)>>::Value;
    return stored(setting).value_or(Value(setting.defaultValue));
  };

  sendVideoEnabled_ = storedOrDefault(settings::sendVideoEnabled);
  receiveVideoEnabled_ = storedOrDefault(settings::receiveVideoEnabled);
  audioEnabled_ = storedOrDefault(settings::audioEnabled);
  useFrontCamera_ = storedOrDefault(settings::useFrontCamera);
  framing_.setMirror(storedOrDefault(settings::mirrorPreview));

  // Taken as stored: the rotation is not recomputed from the mode here.
  framing_.restoreOrientation(storedOrDefault(settings::orientationMode),
                              static_cast<int>(storedOrDefault(settings::rotation)));

  // Stands in for a missing crop mode: with none stored, true gives CropMode::fill and false gives
  // the declared default. A stored crop mode wins, whatever this flag says.
  const bool fillScreen = storedOrDefault(settings::fillScreen);
  framing_.restoreCrop(
      stored(settings::cropMode).value_or(fillScreen ? CropMode::fill : settings::cropMode.defaultValue), fillScreen);

  keepScreenOn_ = storedOrDefault(settings::keepScreenOn);

  // Read without a default, so a path that was never stored leaves fallbackImagePath_ unset.
  if (auto path = stored(settings::fallbackImagePath)) {
    if (FallbackImageService::isShowablePicture(*path)) {
      fallbackImagePath_ = *path;
    } else {
      co_await prefs->remove(std::string(settings::fallbackImagePath.key));
      // A file that has simply gone is forgotten without a word; the clean-up and the notice are
      // for one that exists but cannot be shown.
      if (g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) {
        // Replaced by something that is no picture: the copy goes, and the user hears why.
        try {
          co_await fallbackImages_->clear();
        } catch (const Exception&) {
        }
        postNotice("The fallback image could not be read and was removed. Choose a picture again in Settings.");
      }
    }
  }

  framing_.restoreCropPosition(
      CropPosition{storedOrDefault(settings::cropPositionX), storedOrDefault(settings::cropPositionY)});
  double x = storedOrDefault(settings::freeCropX);
  double y = storedOrDefault(settings::freeCropY);
  double width = storedOrDefault(settings::freeCropWidth);
  double height = storedOrDefault(settings::freeCropHeight);
  // Stored as a corner and a size, used as edges: x 0.25 and width 0.5 give a right edge of 0.75.
  framing_.restoreFreeCropRect(engine::PictureRegion{x, y, x + width, y + height});

  virtualCameraEnabled_ = storedOrDefault(settings::virtualCameraEnabled);

  // From here the restored framing is handed to the services, so everything that sets framing_ has
  // to stand above.
  co_await usbBridge_->setVideoGravity(framing_.fillScreen());
  if (virtualCameraEnabled_) co_await virtualCamera_->setEnabled(true);
  co_await virtualCamera_->setRotation(appliedRotation());
  co_await virtualCamera_->setMirror(framing_.mirror());
  co_await pushVirtualCameraCrop();

  // Keeps the id of the profile that fromId settles on, not the stored text itself.
  qualityId_ = CameraQualityProfile::fromId(stored(settings::quality)).id;
  defaultTransport_ = storedOrDefault(settings::defaultTransport);
  preferredRole_ = storedOrDefault(settings::preferredRole);
  launchDirectly_ = storedOrDefault(settings::launchDirectly);
  pairWithPhoneBrowser_ = storedOrDefault(settings::pairWithPhoneBrowser);
  notify();
}

Future<void> SessionController::restoreDeviceDisplayPreferences() {
  PreferenceStore* prefs = co_await store();
  // The phone's own value where it has one, else what is in use now.
  auto forPhone = [&](const auto& setting) { return readSetting(*prefs, setting, keyFor(setting)); };

  // Orientation does not fall back to the mode in use, as the values below do, but to the bare key
  // and then the default. saveOrientationMode also writes the bare key, so a phone without its own
  // value gets the mode last saved. The stored rotation is not read here.
  framing_.setOrientationMode(
      forPhone(settings::orientationMode)
          .value_or(readSetting(*prefs, settings::orientationMode, std::string(settings::orientationMode.key))
                        .value_or(settings::orientationMode.defaultValue)));
  framing_.setMirror(forPhone(settings::mirrorPreview).value_or(framing_.mirror()));
  framing_.setCropMode(forPhone(settings::cropMode).value_or(framing_.cropMode()));
  const CropPosition position = framing_.cropPosition();
  framing_.restoreCropPosition(CropPosition{forPhone(settings::cropPositionX).value_or(position.dx),
                                            forPhone(settings::cropPositionY).value_or(position.dy)});
  // Each of the four values falls back on its own. With edges 0.1 and 0.9 in use and only x
  // stored, as 0.2, the width stays 0.8 and the right edge moves to 1.0.
  const engine::PictureRegion rect = framing_.freeCropRect();
  double left = forPhone(settings::freeCropX).value_or(rect.left);
  double top = forPhone(settings::freeCropY).value_or(rect.top);
  double width = forPhone(settings::freeCropWidth).value_or(rect.right - rect.left);
  double height = forPhone(settings::freeCropHeight).value_or(rect.bottom - rect.top);
  framing_.restoreFreeCropRect(engine::PictureRegion{left, top, left + width, top + height});

  co_await virtualCamera_->setRotation(appliedRotation());
  co_await virtualCamera_->setMirror(framing_.mirror());
  co_await pushVirtualCameraCrop();
  notify();
}

// framing_ changes first because saveOrientationMode and appliedRotation take no mode and work
// from the current state.
Future<void> SessionController::setOrientationMode(OrientationMode mode) {
  framing_.setOrientationMode(mode);
  co_await saveOrientationMode();
  co_await virtualCamera_->setRotation(appliedRotation());
  co_await pushVirtualCameraCrop();
  notify();
}

Future<void> SessionController::saveOrientationMode() {
  // Mode and rotation are copied before the first wait, so the four writes carry one matching pair
  // even if the user turns the picture again meanwhile.
  const OrientationMode mode = framing_.orientationMode();
  const std::int64_t rotation = framing_.manualRotation();
  PreferenceStore* prefs = co_await store();
  // Under the phone's key first, then under the bare key that the next start reads.
  co_await writeSetting(*prefs, settings::orientationMode, keyFor(settings::orientationMode), mode);
  co_await writeSetting(*prefs, settings::rotation, keyFor(settings::rotation), rotation);
  co_await writeSetting(*prefs, settings::orientationMode, std::string(settings::orientationMode.key), mode);
  co_await writeSetting(*prefs, settings::rotation, std::string(settings::rotation.key), rotation);
}

Future<void> SessionController::rotatePreview() {
  co_await setOrientationMode(nextRotation(framing_.orientationMode()));
}

// The fill flag is read back from framing_ after the mode is set. Both are saved, which keeps the
// flag usable as the fallback in loadPreferences.
Future<void> SessionController::setCropMode(CropMode mode) {
  framing_.setCropMode(mode);
  co_await save(settings::cropMode, mode);
  co_await save(settings::fillScreen, framing_.fillScreen());
  co_await usbBridge_->setVideoGravity(framing_.fillScreen());
  co_await pushVirtualCameraCrop();
  notify();
}

Future<void> SessionController::setMirrorPreview(bool mirror) {
  framing_.setMirror(mirror);
  co_await save(settings::mirrorPreview, mirror);
  co_await virtualCamera_->setMirror(mirror);
  notify();
}

// Changes memory and the virtual camera only, without waiting for the camera, so it suits a stream
// of small moves. saveCropPosition has to follow for the position to outlast this run.
void SessionController::updateCropPosition(CropPosition offset) {
  framing_.setCropPosition(offset);
  pushVirtualCameraCrop().ignore();
  notify();
}

Future<void> SessionController::saveCropPosition() {
  PreferenceStore* prefs = co_await store();
  // Read after the wait for the store, so a move made during that wait is saved too.
  const CropPosition position = framing_.cropPosition();
  std::vector<Future<void>> writes;
  writes.push_back(writeSetting(*prefs, settings::cropPositionX, keyFor(settings::cropPositionX), position.dx));
  writes.push_back(writeSetting(*prefs, settings::cropPositionY, keyFor(settings::cropPositionY), position.dy));
  co_await awaitAll(std::move(writes));
}

// The order matters: saveCropPosition stores whatever framing_ holds, so the zero offset has to be
// there first.
Future<void> SessionController::resetCropPosition() {
  updateCropPosition(CropPosition{0, 0});
  co_await saveCropPosition();
}

void SessionController::updateFreeCropRect(engine::PictureRegion rect) {
  framing_.setFreeCropRect(rect);
  pushVirtualCameraCrop().ignore();
  notify();
}

Future<void> SessionController::saveFreeCropRect() {
  PreferenceStore* prefs = co_await store();
  const engine::PictureRegion rect = framing_.freeCropRect();
  std::vector<Future<void>> writes;
  writes.push_back(writeSetting(*prefs, settings::freeCropX, keyFor(settings::freeCropX), rect.left));
  writes.push_back(writeSetting(*prefs, settings::freeCropY, keyFor(settings::freeCropY), rect.top));
  writes.push_back(
      writeSetting(*prefs, settings::freeCropWidth, keyFor(settings::freeCropWidth), rect.right - rect.left));
  writes.push_back(
      writeSetting(*prefs, settings::freeCropHeight, keyFor(settings::freeCropHeight), rect.bottom - rect.top));
  co_await awaitAll(std::move(writes));
}

// Held in memory only; a new start does not bring it back.
void SessionController::setCleanPreview(bool value) {
  cleanPreview_ = value;
  notify();
}

void SessionController::setPreviewViewport(double width, double height) {
  framing_.setPreviewViewport(Size{width, height});
  pushVirtualCameraCrop().ignore();
}

// Not a coroutine: the crop is worked out during the call, from the framing and video size of that
// moment. With no region to send, the caller gets a finished future and the camera is not called.
Future<void> SessionController::pushVirtualCameraCrop() {
  const std::optional<engine::PictureRegion> region = framing_.changedCrop(videoWidth_, videoHeight_);
  if (!region) return Future<void>::value();
  return virtualCamera_->setCrop(region->left, region->top, region->right, region->bottom);
}

// whenDone drops the bool from setEnabled, so a result of false does not count as a failure here;
// an exception still gets through.
Future<void> SessionController::setVirtualCameraEnabled(bool enabled) {
  return keep(settings::virtualCameraEnabled, virtualCameraEnabled_, enabled,
              [this, enabled] { return whenDone(virtualCamera_->setEnabled(enabled)); });
}

Future<void> SessionController::toggleKeepScreenOn() {
  return keep(settings::keepScreenOn, keepScreenOn_, !keepScreenOn_, [this] {
    // The wake lock is touched only for a camera that has not failed; a receiver holds its own
    // regardless of this setting. The step reads keepScreenOn_ itself, so it relies on keep having
    // stored the new value first.
    const bool cameraRuns = status_.role == LinkRole::camera && status_.phase != LinkPhase::failed;
    return cameraRuns ? setWakeLock(keepScreenOn_) : Future<void>::value();
  });
}

Future<void> SessionController::pickFallbackImage() {
  std::optional<std::string> path = co_await fallbackImages_->pickAndStore();
  // No path means nothing was picked, and the earlier picture and its setting stay.
  if (!path) co_return;
  fallbackImagePath_ = *path;
  co_await save(settings::fallbackImagePath, *path);
  notify();
}

// The setting goes before the file, so if deleting the file fails, the next start does not find a
// path to it.
Future<void> SessionController::clearFallbackImage() {
  fallbackImagePath_.reset();
  PreferenceStore* prefs = co_await store();
  co_await prefs->remove(std::string(settings::fallbackImagePath.key));
  co_await fallbackImages_->clear();
  notify();
}

Future<void> SessionController::setSendVideoEnabled(bool enabled) {
  return keep(settings::sendVideoEnabled, sendVideoEnabled_, enabled);
}

// A running receiver is not stopped by this; startReceiverRun reads the flag at the next start
// and, when it is off, waits without making a pairing.
Future<void> SessionController::setReceiveVideoEnabled(bool enabled) {
  return keep(settings::receiveVideoEnabled, receiveVideoEnabled_, enabled);
}

Future<void> SessionController::setLaunchDirectly(bool enabled) {
  return keep(settings::launchDirectly, launchDirectly_, enabled);
}

Future<void> SessionController::setPairWithPhoneBrowser(bool enabled) {
  return keep(settings::pairWithPhoneBrowser, pairWithPhoneBrowser_, enabled);
}

// Not the only writer: startReceiverRun stores the transport it was started with under the same
// setting.
Future<void> SessionController::setDefaultTransport(LinkTransport transport) {
  return keep(settings::defaultTransport, defaultTransport_, transport);
}

Future<void> SessionController::setPreferredRole(LinkRole role) {
  return keep(settings::preferredRole, preferredRole_, role);
}

}  // namespace tessaron
