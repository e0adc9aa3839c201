// The methods of "com.vantrelo.tessaron/virtual_camera", written once for both ends: the
// application's VirtualCameraService calls them, the native VirtualCameraSide answers them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tessaron/engine/channel_methods.h"

namespace tessaron::channels::virtual_camera {

inline constexpr const char* kName = "com.vantrelo.tessaron/virtual_camera";

using engine::field;

// Any entry may be missing; an empty or missing message means the application composes its own.
struct Status {
  std::optional<bool> available;
  std::optional<bool> installed;
  std::optional<bool> enabled;
  std::optional<std::string> message;
  bool operator==(const Status&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("available", &Status::available), field("installed", &Status::installed),
                      field("enabled", &Status::enabled), field("message", &Status::message)};
  }
};

struct GetStatus {
  static constexpr const char* name = "getStatus";
  using Reply = std::optional<Status>;
  static constexpr auto fields() { return std::tuple<>{}; }
};

// Both answer with the status after the change.
struct Enable {
  static constexpr const char* name = "enable";
  using Reply = std::optional<Status>;
  static constexpr auto fields() { return std::tuple<>{}; }
};

struct Disable {
  static constexpr const char* name = "disable";
  using Reply = std::optional<Status>;
  static constexpr auto fields() { return std::tuple<>{}; }
};

struct SetRotation {
  static constexpr const char* name = "setRotation";
  using Reply = void;
  std::int64_t rotation = 0;
  static constexpr auto fields() { return std::tuple{field("rotation", &SetRotation::rotation)}; }
};

struct SetMirror {
  static constexpr const char* name = "setMirror";
  using Reply = void;
  bool mirror = false;
  static constexpr auto fields() { return std::tuple{field("mirror", &SetMirror::mirror)}; }
};

// The part of the turned, mirrored picture that other programs get, in fractions 0..1.
struct SetCrop {
  static constexpr const char* name = "setCrop";
  using Reply = void;
  double left = 0;
  double top = 0;
  double right = 1;
  double bottom = 1;
  static constexpr auto fields() {
    return std::tuple{field("left", &SetCrop::left), field("top", &SetCrop::top), field("right", &SetCrop::right),
                      field("bottom", &SetCrop::bottom)};
  }
};

// Sentences on which video apps will see the camera and the microphone. setupHelper: where the
// application found the set-up helper (empty: nowhere).
struct CheckVideoApps {
  static constexpr const char* name = "checkVideoApps";
  using Reply = std::vector<std::string>;
  std::optional<std::string> setupHelper;
  static constexpr auto fields() { return std::tuple{field("setupHelper", &CheckVideoApps::setupHelper)}; }
};

// The application calls, the native side answers; it never calls back.
using Calls = engine::MethodTable<GetStatus, Enable, Disable, SetRotation, SetMirror, SetCrop, CheckVideoApps>;

}  // namespace tessaron::channels::virtual_camera
