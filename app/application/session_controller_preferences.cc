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

constexpr std::array<std::string_view, 4> kRotationCycle{"portrait", "landscape", "reversePortrait",
                                                         "reverseLandscape"};

bool isCropMode(std::string_view mode) { return mode == "fit" || mode == "fill" || mode == "free"; }

Future<void> awaitAll(std::vector<Future<void>> writes) {
  std::exception_ptr error;
  for (auto& write : writes) {
    try {
      co_await write;
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace

Future<PreferenceStore*> SessionController::store() { return dependencies_.preferences(); }

std::string SessionController::devicePreferenceKey(const std::string& key) const {
  std::optional<UsbDevice> device = usbBridge_->connectedDevice;
  if (!device) device = selectedUsbDevice_;
  if (!device || device->serial.empty()) return key;
  return "device." + device->serial + "." + key;
}

Future<void> SessionController::migrateManualRotationPreferences() {
  PreferenceStore* prefs = co_await store();
  const std::string marker(settings::sourceRotationAware2.key);
  if (readSetting(*prefs, settings::sourceRotationAware2, marker) == true) co_return;
  const std::string rotationKey(settings::rotation.key);
  const std::string modeKey(settings::orientationMode.key);
  for (const std::string& key : prefs->getKeys()) {
    if (key == rotationKey || key == modeKey || key.ends_with("." + rotationKey) || key.ends_with("." + modeKey)) {
      co_await prefs->remove(key);
    }
  }
  co_await writeSetting(*prefs, settings::sourceRotationAware2, marker, true);
}

Future<void> SessionController::loadPreferences() {
  PreferenceStore* prefs = co_await store();
  // A settings folder that is read-only or full must not stop a start or a setter: the values live
  // on in memory, and the user is told once.
  prefs->keepGoingWhenUnsaved([this](const std::string& cause) {
    postNotice("Tessaron cannot save your settings (" + cause + "). Changes last until Tessaron closes.");
  });
  co_await migrateManualRotationPreferences();
  // Start-up reads the bare keys only; a phone's own values are read when it connects.
  auto stored = [&](const auto& setting) { return readSetting(*prefs, setting, std::string(setting.key)); };
  auto storedOrDefault = [&](const auto& setting) {
    using Value = typename SettingStorage<std::decay_t<decltype(setting.defaultValue)>>::Value;
    return stored(setting).value_or(Value(setting.defaultValue));
  };

  sendVideoEnabled_ = storedOrDefault(settings::sendVideoEnabled);
  receiveVideoEnabled_ = storedOrDefault(settings::receiveVideoEnabled);
  audioEnabled_ = storedOrDefault(settings::audioEnabled);
  useFrontCamera_ = storedOrDefault(settings::useFrontCamera);
  mirrorPreview_ = storedOrDefault(settings::mirrorPreview);

  // Taken as stored: the rotation is not recomputed from the mode here.
  manualRotation_ = static_cast<int>(storedOrDefault(settings::rotation));
  orientationMode_ = storedOrDefault(settings::orientationMode);

  fillScreen_ = storedOrDefault(settings::fillScreen);
  cropMode_ = stored(settings::cropMode).value_or(fillScreen_ ? "fill" : std::string(settings::cropMode.defaultValue));

  keepScreenOn_ = storedOrDefault(settings::keepScreenOn);

  if (auto path = stored(settings::fallbackImagePath)) {
    if (FallbackImageService::isShowablePicture(*path)) {
      fallbackImagePath_ = *path;
    } else {
      co_await prefs->remove(std::string(settings::fallbackImagePath.key));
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

  cropPosition_ = CropPosition{storedOrDefault(settings::cropPositionX), storedOrDefault(settings::cropPositionY)};
  double x = storedOrDefault(settings::freeCropX);
  double y = storedOrDefault(settings::freeCropY);
  double width = storedOrDefault(settings::freeCropWidth);
  double height = storedOrDefault(settings::freeCropHeight);
  freeCropRect_ = FreeCropRect{x, y, x + width, y + height};

  virtualCameraEnabled_ = storedOrDefault(settings::virtualCameraEnabled);

  co_await usbBridge_->setVideoGravity(fillScreen_);
  if (virtualCameraEnabled_) co_await virtualCamera_->setEnabled(true);
  co_await virtualCamera_->setRotation(appliedRotation());
  co_await virtualCamera_->setMirror(mirrorPreview_);
  co_await pushVirtualCameraCrop();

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

  orientationMode_ =
      forPhone(settings::orientationMode)
          .value_or(readSetting(*prefs, settings::orientationMode, std::string(settings::orientationMode.key))
                        .value_or(std::string(settings::orientationMode.defaultValue)));
  manualRotation_ = rotationOfOrientationMode(orientationMode_).value_or(0);
  mirrorPreview_ = forPhone(settings::mirrorPreview).value_or(mirrorPreview_);
  cropMode_ = forPhone(settings::cropMode).value_or(cropMode_);
  fillScreen_ = cropMode_ != "fit";
  cropPosition_ = CropPosition{forPhone(settings::cropPositionX).value_or(cropPosition_.dx),
                               forPhone(settings::cropPositionY).value_or(cropPosition_.dy)};
  double left = forPhone(settings::freeCropX).value_or(freeCropRect_.left);
  double top = forPhone(settings::freeCropY).value_or(freeCropRect_.top);
  double width = forPhone(settings::freeCropWidth).value_or(freeCropRect_.right - freeCropRect_.left);
  double height = forPhone(settings::freeCropHeight).value_or(freeCropRect_.bottom - freeCropRect_.top);
  freeCropRect_ = FreeCropRect{left, top, left + width, top + height};

  co_await virtualCamera_->setRotation(appliedRotation());
  co_await virtualCamera_->setMirror(mirrorPreview_);
  co_await pushVirtualCameraCrop();
  notify();
}

Future<void> SessionController::setOrientationMode(std::string mode) {
  std::optional<int> rotation = rotationOfOrientationMode(mode);
  if (!rotation) co_return;
  orientationMode_ = mode;
  manualRotation_ = *rotation;
  co_await saveOrientationMode(mode);
  co_await virtualCamera_->setRotation(appliedRotation());
  co_await pushVirtualCameraCrop();
  notify();
}

Future<void> SessionController::saveOrientationMode(std::string mode) {
  PreferenceStore* prefs = co_await store();
  // Under the phone's key first, then under the bare key that the next start reads.
  co_await writeSetting(*prefs, settings::orientationMode, keyFor(settings::orientationMode), mode);
  co_await writeSetting(*prefs, settings::rotation, keyFor(settings::rotation), manualRotation_);
  co_await writeSetting(*prefs, settings::orientationMode, std::string(settings::orientationMode.key), mode);
  co_await writeSetting(*prefs, settings::rotation, std::string(settings::rotation.key), manualRotation_);
}

Future<void> SessionController::rotatePreview() {
  std::string next = "landscape";
  auto it = std::find(kRotationCycle.begin(), kRotationCycle.end(), orientationMode_);
  if (it != kRotationCycle.end()) {
    ++it;
    next = std::string(it == kRotationCycle.end() ? kRotationCycle.front() : *it);
  }
  co_await setOrientationMode(next);
}

Future<void> SessionController::setCropMode(std::string mode) {
  if (!isCropMode(mode)) co_return;
  cropMode_ = mode;
  fillScreen_ = mode != "fit";
  co_await save(settings::cropMode, mode);
  co_await save(settings::fillScreen, fillScreen_);
  co_await usbBridge_->setVideoGravity(fillScreen_);
  co_await pushVirtualCameraCrop();
  notify();
}

Future<void> SessionController::setMirrorPreview(bool mirror) {
  mirrorPreview_ = mirror;
  co_await save(settings::mirrorPreview, mirror);
  co_await virtualCamera_->setMirror(mirror);
  notify();
}

void SessionController::updateCropPosition(CropPosition offset) {
  cropPosition_ = CropPosition{std::clamp(offset.dx, -1.0, 1.0), std::clamp(offset.dy, -1.0, 1.0)};
  pushVirtualCameraCrop().ignore();
  notify();
}

Future<void> SessionController::saveCropPosition() {
  PreferenceStore* prefs = co_await store();
  std::vector<Future<void>> writes;
  writes.push_back(writeSetting(*prefs, settings::cropPositionX, keyFor(settings::cropPositionX), cropPosition_.dx));
  writes.push_back(writeSetting(*prefs, settings::cropPositionY, keyFor(settings::cropPositionY), cropPosition_.dy));
  co_await awaitAll(std::move(writes));
}

Future<void> SessionController::resetCropPosition() {
  updateCropPosition(CropPosition{0, 0});
  co_await saveCropPosition();
}

void SessionController::updateFreeCropRect(FreeCropRect rect) {
  double left = std::clamp(rect.left, 0.0, 1.0);
  double top = std::clamp(rect.top, 0.0, 1.0);
  double right = std::clamp(rect.right, left, 1.0);
  double bottom = std::clamp(rect.bottom, top, 1.0);
  freeCropRect_ = FreeCropRect{left, top, right, bottom};
  pushVirtualCameraCrop().ignore();
  notify();
}

Future<void> SessionController::saveFreeCropRect() {
  PreferenceStore* prefs = co_await store();
  const FreeCropRect rect = freeCropRect_;
  std::vector<Future<void>> writes;
  writes.push_back(writeSetting(*prefs, settings::freeCropX, keyFor(settings::freeCropX), rect.left));
  writes.push_back(writeSetting(*prefs, settings::freeCropY, keyFor(settings::freeCropY), rect.top));
  writes.push_back(
      writeSetting(*prefs, settings::freeCropWidth, keyFor(settings::freeCropWidth), rect.right - rect.left));
  writes.push_back(
      writeSetting(*prefs, settings::freeCropHeight, keyFor(settings::freeCropHeight), rect.bottom - rect.top));
  co_await awaitAll(std::move(writes));
}

void SessionController::setCleanPreview(bool value) {
  cleanPreview_ = value;
  notify();
}

void SessionController::setPreviewViewport(double width, double height) {
  previewViewport_ = Size{width, height};
  pushVirtualCameraCrop().ignore();
}

Future<void> SessionController::pushVirtualCameraCrop() {
  const CropRegion region = framedRegion(
      cropMode_, Alignment{cropPosition_.dx, cropPosition_.dy},
      CropRegion{freeCropRect_.left, freeCropRect_.top, freeCropRect_.right, freeCropRect_.bottom}, previewViewport_,
      framingAspect(videoWidth_, videoHeight_, framingQuarterTurns(sourceRotation_, manualRotation_)));
  if (sentVirtualCameraCrop_ == region) return Future<void>::value();
  sentVirtualCameraCrop_ = region;
  return virtualCamera_->setCrop(region.left, region.top, region.right, region.bottom);
}

Future<void> SessionController::setVirtualCameraEnabled(bool enabled) {
  virtualCameraEnabled_ = enabled;
  co_await save(settings::virtualCameraEnabled, enabled);
  co_await virtualCamera_->setEnabled(enabled);
  notify();
}

Future<void> SessionController::toggleKeepScreenOn() {
  keepScreenOn_ = !keepScreenOn_;
  co_await save(settings::keepScreenOn, keepScreenOn_);
  if (status_.role == LinkRole::camera && status_.phase != LinkPhase::failed) co_await setWakeLock(keepScreenOn_);
  notify();
}

Future<void> SessionController::pickFallbackImage() {
  std::optional<std::string> path = co_await fallbackImages_->pickAndStore();
  if (!path) co_return;
  fallbackImagePath_ = *path;
  co_await save(settings::fallbackImagePath, *path);
  notify();
}

Future<void> SessionController::clearFallbackImage() {
  fallbackImagePath_.reset();
  PreferenceStore* prefs = co_await store();
  co_await prefs->remove(std::string(settings::fallbackImagePath.key));
  co_await fallbackImages_->clear();
  notify();
}

Future<void> SessionController::setSendVideoEnabled(bool enabled) {
  sendVideoEnabled_ = enabled;
  co_await save(settings::sendVideoEnabled, enabled);
  notify();
}

Future<void> SessionController::setReceiveVideoEnabled(bool enabled) {
  receiveVideoEnabled_ = enabled;
  co_await save(settings::receiveVideoEnabled, enabled);
  notify();
}

Future<void> SessionController::setLaunchDirectly(bool enabled) {
  launchDirectly_ = enabled;
  co_await save(settings::launchDirectly, enabled);
  notify();
}

Future<void> SessionController::setPairWithPhoneBrowser(bool enabled) {
  pairWithPhoneBrowser_ = enabled;
  co_await save(settings::pairWithPhoneBrowser, enabled);
  notify();
}

Future<void> SessionController::setDefaultTransport(LinkTransport transport) {
  defaultTransport_ = transport;
  co_await save(settings::defaultTransport, transport);
  notify();
}

Future<void> SessionController::setPreferredRole(LinkRole role) {
  preferredRole_ = role;
  co_await save(settings::preferredRole, role);
  notify();
}

namespace {

template <class T>
Future<void> saveUnder(Future<PreferenceStore*> store, const Setting<T>& setting, std::string key,
                       typename SettingStorage<T>::Value value) {
  // clang-tidy 14 takes a co_await and the next statement for unsequenced; the move comes after.
  PreferenceStore* prefs = co_await store;  // NOLINT(bugprone-use-after-move)
  co_await writeSetting(*prefs, setting, std::move(key), std::move(value));
}

}  // namespace

Future<void> SessionController::save(const Setting<bool>& setting, bool value) {
  return saveUnder(store(), setting, keyFor(setting), value);
}

Future<void> SessionController::save(const Setting<std::string_view>& setting, std::string value) {
  return saveUnder(store(), setting, keyFor(setting), std::move(value));
}

Future<void> SessionController::save(const Setting<LinkTransport>& setting, LinkTransport value) {
  return saveUnder(store(), setting, keyFor(setting), value);
}

Future<void> SessionController::save(const Setting<LinkRole>& setting, LinkRole value) {
  return saveUnder(store(), setting, keyFor(setting), value);
}

}  // namespace tessaron
