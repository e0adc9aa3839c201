// The computer's side of the USB transport: drives adb (phone list, reverse tunnel, launching the
// phone's application, quality broadcasts) and is the application's end of the native channel
// "com.vantrelo.tessaron/usb_video".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/services/cable_camera_page_door.h"
#include "domain/models/link_exceptions.h"
#include "domain/models/pairing_info.h"
#include "domain/models/usb_device.h"
#include "tessaron/channels/usb_video_channel.h"
#include "tessaron/engine/method_channel.h"
#include "tessaron/engine/video_source.h"
#include "tessaron/platform/future.h"
#include "tessaron/platform/process_runner.h"

namespace tessaron {

// Where UsbBridgeService looks for adb. The defaults are the real system; tests point them
// elsewhere.
struct AdbSearchPaths {
  // Resolved absolute directory of the running program's executable, if known.
  std::function<std::optional<std::string>()> executableDirectory;
  // The value of the environment variable "SNAP", if set.
  std::function<std::optional<std::string>()> snapDirectory;
  std::vector<std::string> systemPrograms{"/usr/bin/adb", "/usr/local/bin/adb"};
  std::string whichProgram = "/usr/bin/which";

  static AdbSearchPaths system();
};

class UsbBridgeService {
 public:
  static constexpr const char* kChannelName = channels::usb_video::kName;
  static constexpr const char* kNoPlatformTools = "This desktop build does not contain Android platform tools.";
  static constexpr const char* kListFailedPrefix = "ADB could not list connected devices: ";
  static constexpr const char* kAdbStopped = "ADB stopped before it finished. Try again.";
  static constexpr const char* kUnauthorized =
      "The Android device has not authorized this computer. Unlock the phone and accept the USB debugging prompt.";
  static constexpr const char* kNoPermissions =
      "ADB can see the USB device but cannot open it. Connect the package raw-USB permission or install the "
      "distribution Android udev rules.";
  static constexpr const char* kOffline =
      "The Android device is offline. Reconnect the cable and authorize USB debugging again.";
  static constexpr const char* kUsbUnavailable = "USB receiving is unavailable on this platform.";
  static constexpr const char* kNoDevice = "No authorized Android device was found over USB.";
  static constexpr const char* kDefaultDisconnectMessage = "USB camera disconnected.";
  static constexpr const char* kDefaultSenderFailedMessage = "The USB video stream stopped.";

  // Integers that cross the channel are 64-bit.
  using ConnectedCallback =
      std::function<void(std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                         std::optional<std::int64_t> frameRate, std::optional<std::string> orientation)>;
  using TextCallback = std::function<void(std::string)>;
  using IntCallback = std::function<void(std::int64_t)>;
  using PairingCallback = std::function<void(PairingInfo)>;

  // cameraPage: the page's door for phones without the app; none without it.
  explicit UsbBridgeService(engine::ChannelRegistry& channels = engine::ChannelRegistry::shared(),
                            AdbSearchPaths searchPaths = AdbSearchPaths::system(),
                            std::unique_ptr<CableCameraPageDoor> cameraPage = nullptr);
  virtual ~UsbBridgeService();
  UsbBridgeService(const UsbBridgeService&) = delete;
  UsbBridgeService& operator=(const UsbBridgeService&) = delete;

  virtual Future<std::vector<UsbDevice>> listDevices();
  virtual Future<UsbDevice> startReceiver(PairingInfo pairing, std::optional<UsbDevice> device);
  virtual Future<void> disconnect();
  virtual Future<void> requestSenderQuality(std::string quality);
  virtual Future<void> setVideoGravity(bool fill);

  // startReceiver opens the camera page in the phone's browser instead of starting the app.
  bool openPhoneBrowser = false;
  // The camera page's link the phone's browser was sent to by the last start; none when the app
  // was started.
  std::optional<std::string> phoneBrowserLink;

  // The phone the receiver tunnel is set up for.
  std::optional<UsbDevice> connectedDevice;
  // The native texture showing the USB video; set by "connected", cleared by "disconnected".
  std::optional<std::int64_t> textureId;
  // The phone's decoded video while the native side reports it connected: the texture of textureId.
  virtual std::shared_ptr<engine::VideoSource> receivedVideo() const;

  ConnectedCallback onConnected;
  TextCallback onDisconnected;
  TextCallback onQualityRequested;
  TextCallback onOrientationRequested;
  IntCallback onSourceRotation;
  PairingCallback onPairingRequested;
  TextCallback onSenderFailed;
  IntCallback onCapabilities;
  std::function<void()> onStopRequested;

 private:
  Future<std::string> resolveAdb();
  Future<ProcessResult> runAdb(std::string adbPath, std::vector<std::string> arguments);
  Future<void> runChecked(std::string adbPath, std::vector<std::string> arguments);
  static void throwIfFailed(const ProcessResult& result);
  // pageOpen: the camera page's door is open, so the phone's browser can stream.
  Future<void> launchOnPhone(const std::string& adb, const std::string& serial, const PairingInfo& pairing,
                             bool pageOpen);
  // Hears the native side's events (the table in tessaron/channels/usb_video_channel.h).
  struct EventHandler;

  AdbSearchPaths searchPaths_;
  engine::ChannelClient<channels::usb_video::Commands> channel_;
  std::optional<std::string> adbPath_;
  std::unique_ptr<CableCameraPageDoor> cameraPage_;
  std::vector<int> reversePorts_;
  Future<void> adbQueue_;
};

}  // namespace tessaron
