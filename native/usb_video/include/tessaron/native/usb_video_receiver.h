// The computer's end of the USB video link: a loopback listener that the adb reverse tunnel
// reaches, one authenticated sender at a time, H.264 decoded into a texture, Opus into the shared
// audio output, and the sender's events reported on the channel "com.vantrelo.tessaron/usb_video".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tessaron/channels/usb_video_channel.h"
#include "tessaron/engine/method_channel.h"
#include "tessaron/engine/texture_registry.h"

namespace tessaron::usbvideo {

inline constexpr const char* kChannelName = channels::usb_video::kName;

// When one decoded picture became available, for latency measurements.
struct FrameTiming {
  std::uint64_t captureUs = 0;  // as the sender stamped it (its monotonic clock)
  std::int64_t arrivedUs = 0;   // when its last byte was read (this process's monotonic clock)
  std::int64_t decodedUs = 0;   // this process's monotonic clock
  int width = 0;
  int height = 0;
};

class UsbVideoReceiver {
 public:
  UsbVideoReceiver(engine::ChannelRegistry& channels = engine::ChannelRegistry::shared(),
                   engine::TextureRegistry& textures = engine::TextureRegistry::shared());
  ~UsbVideoReceiver();
  UsbVideoReceiver(const UsbVideoReceiver&) = delete;
  UsbVideoReceiver& operator=(const UsbVideoReceiver&) = delete;

  // Serves "startReceiver" and "stopReceiver" on the channel's native side.
  void install();
  void uninstall();

  // Listens on 127.0.0.1:port for a sender that proves the token; a running receiver is stopped
  // first. Throws PlatformException when the port cannot be opened.
  void start(int port, std::string token);
  // Stops listening, drops the sender and releases the texture and the port.
  void stop();

  bool isListening() const;
  bool hasSender() const;
  std::optional<std::int64_t> textureId() const;

  // How long a new connection may take to prove the token, and how long a sender may stay silent.
  void setTimeLimits(std::chrono::milliseconds handshake, std::chrono::milliseconds silence);
  // Called on a media thread for every decoded picture; must not block.
  void setFrameTimingObserver(std::function<void(const FrameTiming&)> observer);

  struct Impl;

 private:
  struct CommandHandler;

  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaron::usbvideo
