// getUserMedia over the machine's cameras and microphone, or over a fake camera and microphone.
//
// Constraints are the W3C map as an engine value:
//   {"audio": bool, "video": false | {"facingMode": "user"|"environment", "width": int,
//    "height": int, "frameRate": int, "mandatory": {"minWidth", "minHeight", "minFrameRate"}}}
// The mandatory minimum is honoured: a camera that cannot deliver it fails the request with an
// OverconstrainedError.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/engine/value.h"
#include "tessaron/platform/future.h"
#include "tessaron/webrtc/media_stream.h"

namespace tessaron::webrtc {

// Engine switches read by the media devices:
//   use-fake-camera              a moving test pattern with a clock, and a tone, instead of devices
//   fake-camera-max=WxH@FPS      the fake camera's best mode (default 1920x1080@60)
inline constexpr const char* kUseFakeCameraSwitch = "use-fake-camera";
inline constexpr const char* kFakeCameraMaxSwitch = "fake-camera-max";

struct FakeCameraMode {
  int width = 1920;
  int height = 1080;
  int frameRate = 60;

  // Parses "WxH@FPS"; nothing when the text has another form.
  static std::optional<FakeCameraMode> parse(const std::string& text);
};

struct MediaDeviceInfo {
  std::string deviceId;
  std::string label;
  // "videoinput" or "audioinput".
  std::string kind;
};

class MediaDevices {
 public:
  static Future<std::shared_ptr<MediaStream>> getUserMedia(engine::ValueMap constraints);
  static Future<std::vector<MediaDeviceInfo>> enumerateDevices();
  // Moves the video track to the next camera (front and back on a phone). Without a second camera
  // the track keeps its camera. True when the track now uses another camera.
  static Future<bool> switchCamera(std::shared_ptr<MediaStreamTrack> track);

  // The fake devices: on when the engine switch is present, unless set otherwise here.
  static bool fakeDevicesEnabled();
  static FakeCameraMode fakeCameraMode();
  // Overrides the engine switches for this process (tests and benchmarks).
  static void useFakeDevices(bool enabled, FakeCameraMode best = {});
};

}  // namespace tessaron::webrtc
