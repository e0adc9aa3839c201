// The methods of "com.vantrelo.tessaron/usb_video", written once for both ends. The application's
// UsbBridgeService calls the commands and hears the events; the native UsbVideoReceiver answers
// the commands and sends the events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "tessaron/engine/channel_methods.h"

namespace tessaron::channels::usb_video {

inline constexpr const char* kName = "com.vantrelo.tessaron/usb_video";

using engine::field;

// --- commands: application to native side ---

struct StartReceiver {
  static constexpr const char* name = "startReceiver";
  using Reply = void;
  std::int64_t port = 0;
  std::string token;
  static constexpr auto fields() {
    return std::tuple{field("port", &StartReceiver::port), field("token", &StartReceiver::token)};
  }
};

struct StopReceiver {
  static constexpr const char* name = "stopReceiver";
  using Reply = void;
  static constexpr auto fields() { return std::tuple<>{}; }
};

// For senders that hear no adb broadcast (the phone's browser): the wish goes down their connection.
struct SetSenderQuality {
  static constexpr const char* name = "setSenderQuality";
  using Reply = void;
  std::string quality;
  static constexpr auto fields() { return std::tuple{field("quality", &SetSenderQuality::quality)}; }
};

using Commands = engine::MethodTable<StartReceiver, StopReceiver, SetSenderQuality>;

// --- events: native side to application; every argument may be missing ---

struct Connected {
  static constexpr const char* name = "connected";
  using Reply = void;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::int64_t> textureId;
  std::optional<std::int64_t> frameRate;
  std::optional<std::string> orientation;
  static constexpr auto fields() {
    return std::tuple{field("width", &Connected::width), field("height", &Connected::height),
                      field("textureId", &Connected::textureId), field("frameRate", &Connected::frameRate),
                      field("orientation", &Connected::orientation)};
  }
};

struct Disconnected {
  static constexpr const char* name = "disconnected";
  using Reply = void;
  std::optional<std::string> message;
  static constexpr auto fields() { return std::tuple{field("message", &Disconnected::message)}; }
};

struct RequestQuality {
  static constexpr const char* name = "requestQuality";
  using Reply = void;
  std::optional<std::string> quality;
  static constexpr auto fields() { return std::tuple{field("quality", &RequestQuality::quality)}; }
};

struct RequestOrientation {
  static constexpr const char* name = "requestOrientation";
  using Reply = void;
  std::optional<std::string> orientation;
  static constexpr auto fields() { return std::tuple{field("orientation", &RequestOrientation::orientation)}; }
};

struct SenderFailed {
  static constexpr const char* name = "senderFailed";
  using Reply = void;
  std::optional<std::string> message;
  static constexpr auto fields() { return std::tuple{field("message", &SenderFailed::message)}; }
};

struct StopRequested {
  static constexpr const char* name = "stopRequested";
  using Reply = void;
  static constexpr auto fields() { return std::tuple<>{}; }
};

struct Capabilities {
  static constexpr const char* name = "capabilities";
  using Reply = void;
  std::optional<std::int64_t> profileMask;
  static constexpr auto fields() { return std::tuple{field("profileMask", &Capabilities::profileMask)}; }
};

struct SourceRotation {
  static constexpr const char* name = "sourceRotation";
  using Reply = void;
  std::optional<std::int64_t> rotation;
  static constexpr auto fields() { return std::tuple{field("rotation", &SourceRotation::rotation)}; }
};

// The phone-side pairing call; a computer's native side never sends it, but the application answers it.
struct StartUsbPairing {
  static constexpr const char* name = "startUsbPairing";
  using Reply = void;
  std::optional<std::string> uri;
  static constexpr auto fields() { return std::tuple{field("uri", &StartUsbPairing::uri)}; }
};

using Events = engine::MethodTable<Connected, Disconnected, RequestQuality, RequestOrientation, SenderFailed,
                                   StopRequested, Capabilities, SourceRotation, StartUsbPairing>;

}  // namespace tessaron::channels::usb_video
