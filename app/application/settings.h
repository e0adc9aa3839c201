// Every setting the controller keeps in the preference store, declared once: its stored key, the
// type its value is stored as, the value when nothing is stored, and whether a USB phone has its own.
// Stored keys and value types must never change: users' preference files rely on them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "domain/models/connection_state.h"
#include "domain/models/framing_mode.h"
#include "tessaron/platform/future.h"
#include "tessaron/platform/preference_store.h"

namespace tessaron {

enum class SettingScope {
  // One value for the program, under the bare key.
  global,
  // Written under the phone's key ("device." + serial + "." + key) while a USB phone is connected or
  // selected, else under the bare key; the bare key is what a start reads.
  perPhone,
  // Written under the phone's key and under the bare key every time.
  perPhoneAndGlobal,
};

// T is the value's type in the program; it is stored as bool, integer, double or text (roles,
// transports and framing modes as their names).
template <class T>
struct Setting {
  std::string_view key;
  T defaultValue;
  SettingScope scope;
};

namespace settings {

// clang-format off
inline constexpr Setting<bool> sendVideoEnabled{"sendVideoEnabled", false, SettingScope::global};
inline constexpr Setting<bool> receiveVideoEnabled{"receiveVideoEnabled", true, SettingScope::global};
inline constexpr Setting<bool> audioEnabled{"audioEnabled", true, SettingScope::global};
inline constexpr Setting<bool> useFrontCamera{"useFrontCamera", false, SettingScope::global};
inline constexpr Setting<bool> keepScreenOn{"keepScreenOn", true, SettingScope::global};
inline constexpr Setting<bool> virtualCameraEnabled{"virtualCameraEnabled", true, SettingScope::global};
// No default: absent means no fallback image.
inline constexpr Setting<std::string_view> fallbackImagePath{"fallbackImagePath", "", SettingScope::global};
// A profile id; what is read passes through CameraQualityProfile::fromId.
inline constexpr Setting<std::string_view> quality{"quality", "1080p30", SettingScope::global};
inline constexpr Setting<LinkTransport> defaultTransport{"defaultTransport", LinkTransport::wifi, SettingScope::global};
// A computer is most often the receiving side; a first start opens that workspace.
inline constexpr Setting<LinkRole> preferredRole{"preferredRole", LinkRole::receiver, SettingScope::global};
inline constexpr Setting<bool> launchDirectly{"launchDirectly", false, SettingScope::global};
// The receiver's code opens the camera page in the phone's browser instead of the Tessaron app.
inline constexpr Setting<bool> pairWithPhoneBrowser{"pairWithPhoneBrowser", false, SettingScope::global};

inline constexpr Setting<OrientationMode> orientationMode{"orientationMode", OrientationMode::automatic, SettingScope::perPhoneAndGlobal};
// The rotation orientationMode implies, in degrees.
inline constexpr Setting<std::int64_t> rotation{"rotation", 0, SettingScope::perPhoneAndGlobal};
inline constexpr Setting<bool> mirrorPreview{"mirrorPreview", false, SettingScope::perPhone};
inline constexpr Setting<bool> fillScreen{"fillScreen", false, SettingScope::perPhone};
// When nothing is stored at start-up: fill if fillScreen is stored true, else this.
inline constexpr Setting<CropMode> cropMode{"cropMode", CropMode::fit, SettingScope::perPhone};
inline constexpr Setting<double> cropPositionX{"cropPositionX", 0, SettingScope::perPhone};
inline constexpr Setting<double> cropPositionY{"cropPositionY", 0, SettingScope::perPhone};
inline constexpr Setting<double> freeCropX{"freeCropX", 0, SettingScope::perPhone};
inline constexpr Setting<double> freeCropY{"freeCropY", 0, SettingScope::perPhone};
inline constexpr Setting<double> freeCropWidth{"freeCropWidth", 1, SettingScope::perPhone};
inline constexpr Setting<double> freeCropHeight{"freeCropHeight", 1, SettingScope::perPhone};

// Set once the one-time reset of stored orientations has run.
inline constexpr Setting<bool> sourceRotationAware2{"sourceRotationAware2", false, SettingScope::global};

// Every setting above, for checks over the whole table.
struct SettingKey {
  std::string_view key;
  SettingScope scope;
};
template <class T>
constexpr SettingKey keyOf(const Setting<T>& setting) {
  return {setting.key, setting.scope};
}
inline constexpr std::array kAll{
    keyOf(sendVideoEnabled), keyOf(receiveVideoEnabled), keyOf(audioEnabled),      keyOf(useFrontCamera),
    keyOf(keepScreenOn),     keyOf(virtualCameraEnabled), keyOf(fallbackImagePath), keyOf(quality),
    keyOf(defaultTransport), keyOf(preferredRole),      keyOf(launchDirectly),    keyOf(orientationMode),
    keyOf(rotation),         keyOf(mirrorPreview),      keyOf(fillScreen),        keyOf(cropMode),
    keyOf(cropPositionX),    keyOf(cropPositionY),      keyOf(freeCropX),         keyOf(freeCropY),
    keyOf(freeCropWidth),    keyOf(freeCropHeight),     keyOf(sourceRotationAware2), keyOf(pairWithPhoneBrowser),
};
// clang-format on

}  // namespace settings

// How a setting's program type is kept in the store.
template <class T>
struct SettingStorage;

template <>
struct SettingStorage<bool> {
  using Value = bool;
  static std::optional<bool> read(const PreferenceStore& s, const std::string& key) { return s.getBool(key); }
  static Future<void> write(PreferenceStore& s, std::string key, bool v) { return s.setBool(std::move(key), v); }
};

template <>
struct SettingStorage<std::int64_t> {
  using Value = std::int64_t;
  static std::optional<std::int64_t> read(const PreferenceStore& s, const std::string& key) { return s.getInt(key); }
  static Future<void> write(PreferenceStore& s, std::string key, std::int64_t v) { return s.setInt(std::move(key), v); }
};

template <>
struct SettingStorage<double> {
  using Value = double;
  static std::optional<double> read(const PreferenceStore& s, const std::string& key) { return s.getDouble(key); }
  static Future<void> write(PreferenceStore& s, std::string key, double v) { return s.setDouble(std::move(key), v); }
};

template <>
struct SettingStorage<std::string_view> {
  using Value = std::string;
  static std::optional<std::string> read(const PreferenceStore& s, const std::string& key) { return s.getString(key); }
  static Future<void> write(PreferenceStore& s, std::string key, std::string v) {
    return s.setString(std::move(key), std::move(v));
  }
};

// Enums are stored as their names; an unknown name reads as absent.
template <class E, const auto& kValues>
struct StoredByName {
  using Value = E;
  static std::optional<E> read(const PreferenceStore& s, const std::string& key) {
    auto name = s.getString(key);
    for (E value : kValues) {
      if (name == toString(value)) return value;
    }
    return std::nullopt;
  }
  static Future<void> write(PreferenceStore& s, std::string key, E v) {
    return s.setString(std::move(key), std::string(toString(v)));
  }
};

template <>
struct SettingStorage<LinkRole> : StoredByName<LinkRole, kLinkRoles> {};
template <>
struct SettingStorage<LinkTransport> : StoredByName<LinkTransport, kLinkTransports> {};
template <>
struct SettingStorage<CropMode> : StoredByName<CropMode, kCropModes> {};
template <>
struct SettingStorage<OrientationMode> : StoredByName<OrientationMode, kOrientationModes> {};

// The setting's value under one key (its bare key or a phone's key); absent when nothing of its
// stored type is there.
template <class T>
std::optional<typename SettingStorage<T>::Value> readSetting(const PreferenceStore& store, const Setting<T>&,
                                                             const std::string& key) {
  return SettingStorage<T>::read(store, key);
}

template <class T>
Future<void> writeSetting(PreferenceStore& store, const Setting<T>&, std::string key,
                          typename SettingStorage<T>::Value value) {
  return SettingStorage<T>::write(store, std::move(key), std::move(value));
}

// The same, once the store is there.
template <class T>
Future<void> writeSetting(Future<PreferenceStore*> store, Setting<T> setting, std::string key,
                          typename SettingStorage<T>::Value value) {
  // clang-tidy 14 takes a co_await and the next statement for unsequenced; the move comes after.
  PreferenceStore* prefs = co_await store;  // NOLINT(bugprone-use-after-move)
  co_await writeSetting(*prefs, setting, std::move(key), std::move(value));
}

}  // namespace tessaron
