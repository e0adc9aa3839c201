// Settings: the preference keys, the start-up reads, per-phone display settings and the setters.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <glib.h>

#include "application/session_controller.h"
#include "data/services/fallback_image_service.h"
#include "data/services/usb_bridge_service.h"
#include "data/services/virtual_camera_service.h"
#include "tessaron/platform/preference_store.h"

namespace tessaron {

namespace {

struct OrientationModeRotation {
  std::string_view mode;
  int rotation;
};

constexpr std::array<OrientationModeRotation, 5> kOrientationModes{{
    {"auto", 0},
    {"portrait", 0},
    {"landscape", 90},
    {"reversePortrait", 180},
    {"reverseLandscape", 270},
}};

constexpr std::array<std::string_view, 4> kRotationCycle{"portrait", "landscape", "reversePortrait",
                                                         "reverseLandscape"};

std::optional<int> rotationOfMode(std::string_view mode) {
  for (const auto& entry : kOrientationModes) {
    if (entry.mode == mode) return entry.rotation;
  }
  return std::nullopt;
}

bool isCropMode(std::string_view mode) { return mode == "fit" || mode == "fill" || mode == "free"; }

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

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
  if (prefs->getBool("sourceRotationAware2") == true) co_return;
  for (const std::string& key : prefs->getKeys()) {
    if (key == "rotation" || key == "orientationMode" || endsWith(key, ".rotation") ||
        endsWith(key, ".orientationMode")) {
      co_await prefs->remove(key);
    }
  }
  co_await prefs->setBool("sourceRotationAware2", true);
}

Future<void> SessionController::loadPreferences() {
  PreferenceStore* prefs = co_await store();
  // A settings folder that is read-only or full must not stop a start or a setter: the values live
  // on in memory, and the user is told once.
  prefs->keepGoingWhenUnsaved([this](const std::string& cause) {
    postNotice("Tessaron cannot save your settings (" + cause + "). Changes last until Tessaron closes.");
  });
  co_await migrateManualRotationPreferences();

  sendVideoEnabled_ = prefs->getBool("sendVideoEnabled").value_or(sendVideoEnabled_);
  receiveVideoEnabled_ = prefs->getBool("receiveVideoEnabled").value_or(receiveVideoEnabled_);
  audioEnabled_ = prefs->getBool("audioEnabled").value_or(audioEnabled_);
  useFrontCamera_ = prefs->getBool("useFrontCamera").value_or(useFrontCamera_);
  mirrorPreview_ = prefs->getBool("mirrorPreview").value_or(mirrorPreview_);

  manualRotation_ = static_cast<int>(prefs->getInt("rotation").value_or(0));
  orientationMode_ = prefs->getString("orientationMode").value_or("auto");

  fillScreen_ = prefs->getBool("fillScreen").value_or(false);
  cropMode_ = prefs->getString("cropMode").value_or(fillScreen_ ? "fill" : "fit");

  keepScreenOn_ = prefs->getBool("keepScreenOn").value_or(true);

  if (auto path = prefs->getString("fallbackImagePath")) {
    if (FallbackImageService::isShowablePicture(*path)) {
      fallbackImagePath_ = *path;
    } else {
      co_await prefs->remove("fallbackImagePath");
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

  cropPosition_ = CropPosition{prefs->getDouble("cropPositionX").value_or(0), prefs->getDouble("cropPositionY").value_or(0)};
  double x = prefs->getDouble("freeCropX").value_or(0);
  double y = prefs->getDouble("freeCropY").value_or(0);
  double width = prefs->getDouble("freeCropWidth").value_or(1);
  double height = prefs->getDouble("freeCropHeight").value_or(1);
  freeCropRect_ = FreeCropRect{x, y, x + width, y + height};

  virtualCameraEnabled_ = prefs->getBool("virtualCameraEnabled").value_or(true);

  co_await usbBridge_->setVideoGravity(fillScreen_);
  if (virtualCameraEnabled_) co_await virtualCamera_->setEnabled(true);
  co_await virtualCamera_->setRotation(appliedRotation());
  co_await virtualCamera_->setMirror(mirrorPreview_);

  qualityId_ = CameraQualityProfile::fromId(prefs->getString("quality")).id;
  defaultTransport_ = linkTransportByName(prefs->getString("defaultTransport"), LinkTransport::wifi);
  preferredRole_ = linkRoleByName(prefs->getString("preferredRole"), LinkRole::camera);
  launchDirectly_ = prefs->getBool("launchDirectly").value_or(false);
  notify();
}

Future<void> SessionController::restoreDeviceDisplayPreferences() {
  PreferenceStore* prefs = co_await store();
  auto stringAt = [&](const std::string& key) { return prefs->getString(devicePreferenceKey(key)); };
  auto doubleAt = [&](const std::string& key) { return prefs->getDouble(devicePreferenceKey(key)); };

  orientationMode_ = stringAt("orientationMode").value_or(prefs->getString("orientationMode").value_or("auto"));
  manualRotation_ = rotationOfMode(orientationMode_).value_or(0);
  mirrorPreview_ = prefs->getBool(devicePreferenceKey("mirrorPreview")).value_or(mirrorPreview_);
  cropMode_ = stringAt("cropMode").value_or(cropMode_);
  fillScreen_ = cropMode_ != "fit";
  cropPosition_ = CropPosition{doubleAt("cropPositionX").value_or(cropPosition_.dx),
                               doubleAt("cropPositionY").value_or(cropPosition_.dy)};
  double left = doubleAt("freeCropX").value_or(freeCropRect_.left);
  double top = doubleAt("freeCropY").value_or(freeCropRect_.top);
  double width = doubleAt("freeCropWidth").value_or(freeCropRect_.right - freeCropRect_.left);
  double height = doubleAt("freeCropHeight").value_or(freeCropRect_.bottom - freeCropRect_.top);
  freeCropRect_ = FreeCropRect{left, top, left + width, top + height};

  co_await virtualCamera_->setRotation(appliedRotation());
  co_await virtualCamera_->setMirror(mirrorPreview_);
  notify();
}

Future<void> SessionController::setOrientationMode(std::string mode) {
  std::optional<int> rotation = rotationOfMode(mode);
  if (!rotation) co_return;
  orientationMode_ = mode;
  manualRotation_ = *rotation;
  co_await saveOrientationMode(mode);
  co_await virtualCamera_->setRotation(appliedRotation());
  notify();
}

Future<void> SessionController::saveOrientationMode(std::string mode) {
  PreferenceStore* prefs = co_await store();
  co_await prefs->setString(devicePreferenceKey("orientationMode"), mode);
  co_await prefs->setInt(devicePreferenceKey("rotation"), manualRotation_);
  co_await prefs->setString("orientationMode", mode);
  co_await prefs->setInt("rotation", manualRotation_);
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
  PreferenceStore* prefs = co_await store();
  co_await prefs->setString(devicePreferenceKey("cropMode"), mode);
  prefs = co_await store();
  co_await prefs->setBool(devicePreferenceKey("fillScreen"), fillScreen_);
  co_await usbBridge_->setVideoGravity(fillScreen_);
  notify();
}

Future<void> SessionController::setMirrorPreview(bool mirror) {
  mirrorPreview_ = mirror;
  PreferenceStore* prefs = co_await store();
  co_await prefs->setBool(devicePreferenceKey("mirrorPreview"), mirror);
  co_await virtualCamera_->setMirror(mirror);
  notify();
}

void SessionController::updateCropPosition(CropPosition offset) {
  cropPosition_ = CropPosition{std::clamp(offset.dx, -1.0, 1.0), std::clamp(offset.dy, -1.0, 1.0)};
  notify();
}

Future<void> SessionController::saveCropPosition() {
  PreferenceStore* prefs = co_await store();
  std::vector<Future<void>> writes;
  writes.push_back(prefs->setDouble(devicePreferenceKey("cropPositionX"), cropPosition_.dx));
  writes.push_back(prefs->setDouble(devicePreferenceKey("cropPositionY"), cropPosition_.dy));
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
  notify();
}

Future<void> SessionController::saveFreeCropRect() {
  PreferenceStore* prefs = co_await store();
  const FreeCropRect rect = freeCropRect_;
  std::vector<Future<void>> writes;
  writes.push_back(prefs->setDouble(devicePreferenceKey("freeCropX"), rect.left));
  writes.push_back(prefs->setDouble(devicePreferenceKey("freeCropY"), rect.top));
  writes.push_back(prefs->setDouble(devicePreferenceKey("freeCropWidth"), rect.right - rect.left));
  writes.push_back(prefs->setDouble(devicePreferenceKey("freeCropHeight"), rect.bottom - rect.top));
  co_await awaitAll(std::move(writes));
}

void SessionController::setCleanPreview(bool value) {
  cleanPreview_ = value;
  notify();
}

Future<void> SessionController::setVirtualCameraEnabled(bool enabled) {
  virtualCameraEnabled_ = enabled;
  co_await saveBool("virtualCameraEnabled", enabled);
  co_await virtualCamera_->setEnabled(enabled);
  notify();
}

Future<void> SessionController::toggleKeepScreenOn() {
  keepScreenOn_ = !keepScreenOn_;
  co_await saveBool("keepScreenOn", keepScreenOn_);
  if (status_.role == LinkRole::camera && status_.phase != LinkPhase::failed) co_await setWakeLock(keepScreenOn_);
  notify();
}

Future<void> SessionController::pickFallbackImage() {
  std::optional<std::string> path = co_await fallbackImages_->pickAndStore();
  if (!path) co_return;
  fallbackImagePath_ = *path;
  co_await saveString("fallbackImagePath", *path);
  notify();
}

Future<void> SessionController::clearFallbackImage() {
  fallbackImagePath_.reset();
  PreferenceStore* prefs = co_await store();
  co_await prefs->remove("fallbackImagePath");
  co_await fallbackImages_->clear();
  notify();
}

Future<void> SessionController::setSendVideoEnabled(bool enabled) {
  sendVideoEnabled_ = enabled;
  co_await saveBool("sendVideoEnabled", enabled);
  notify();
}

Future<void> SessionController::setReceiveVideoEnabled(bool enabled) {
  receiveVideoEnabled_ = enabled;
  co_await saveBool("receiveVideoEnabled", enabled);
  notify();
}

Future<void> SessionController::setLaunchDirectly(bool enabled) {
  launchDirectly_ = enabled;
  co_await saveBool("launchDirectly", enabled);
  notify();
}

Future<void> SessionController::setDefaultTransport(LinkTransport transport) {
  defaultTransport_ = transport;
  co_await saveString("defaultTransport", std::string(toString(transport)));
  notify();
}

Future<void> SessionController::setPreferredRole(LinkRole role) {
  preferredRole_ = role;
  co_await saveString("preferredRole", std::string(toString(role)));
  notify();
}

Future<void> SessionController::saveBool(std::string key, bool value) {
  PreferenceStore* prefs = co_await store();
  co_await prefs->setBool(std::move(key), value);
}

Future<void> SessionController::saveString(std::string key, std::string value) {
  PreferenceStore* prefs = co_await store();
  co_await prefs->setString(std::move(key), std::move(value));
}

}  // namespace tessaron
