// One USB video connection's incoming bytes, read without a socket: frames out of reads of any
// size, the handshake and the rules of the stream (docs/usb-protocol.md). It says what the receiver
// must do; the receiver owns the socket, the decoder, the clock and the other connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessaron/native/usb_video_protocol.h"

namespace tessaron::usbvideo {

struct SenderAudioFormat {
  int sampleRate = 48000;
  int channels = 1;
};

// What a sender's greeting announced beyond the required members.
struct SenderHello {
  std::optional<std::int64_t> profileMask;
  std::optional<std::int64_t> rotation;
  std::optional<std::int64_t> frameRate;
  std::optional<std::string> orientation;
  // Present only for Opus at a rate and channel count the decoder takes.
  std::optional<SenderAudioFormat> audio;
};

namespace reading {

// Before the welcome: answer reject with this reason and sentence, then close.
struct Refuse {
  std::string reason;
  std::string message;
};
// The greeting proved the token: answer welcome (unless another sender is active).
struct Accept {
  SenderHello hello;
};
// An access unit to decode; the first one after a wait for a key frame carries key frame and
// configuration.
struct Video {
  std::uint8_t flags = 0;
  std::uint64_t timestampUs = 0;
  std::string accessUnit;
};
struct Audio {
  std::uint64_t timestampUs = 0;
  std::string packet;
};
// Video arrived that cannot be decoded without a key frame: ask the sender for one.
struct RequestKeyFrame {};
struct Capabilities {
  std::int64_t profileMask = 0;
};
struct SourceRotation {
  std::int64_t rotation = 0;
};
struct RequestQuality {
  std::string quality;
};
struct RequestOrientation {
  std::string orientation;
};
struct SenderFailed {
  std::optional<std::string> message;
};
struct StopRequested {};
// The frame rate or orientation of the stream changed (see frameRate() and orientation()).
struct FormatChanged {};
// After the welcome: the connection is over. sayBye: tell the sender why before closing.
struct End {
  std::string message;
  bool sayBye = false;
};

}  // namespace reading

using ReaderAction =
    std::variant<reading::Refuse, reading::Accept, reading::Video, reading::Audio, reading::RequestKeyFrame,
                 reading::Capabilities, reading::SourceRotation, reading::RequestQuality, reading::RequestOrientation,
                 reading::SenderFailed, reading::StopRequested, reading::FormatChanged, reading::End>;

// The sentences a connection can end with; the receiver shows them to the user.
inline constexpr const char* kEndedByPhone = "The phone ended the USB video connection.";
inline constexpr const char* kNotUnderstood =
    "The phone sent data Tessaron does not understand. Update Tessaron on the phone and try again.";

class UsbVideoConnectionReader {
 public:
  explicit UsbVideoConnectionReader(std::string token);

  // Reads the next bytes of the connection and appends what the receiver must do, in order. After
  // a Refuse or End nothing more is read.
  void read(std::string_view bytes, std::vector<ReaderAction>& actions);

  // The decoder fell behind: drop video until the next key frame with configuration.
  void waitForKeyFrame() { waitingForKeyFrame_ = true; }

  bool accepted() const { return accepted_; }
  bool finished() const { return finished_; }
  // The connection stopped inside a frame (for the receiver's own reading of an end of stream).
  bool insideFrame() const { return headerFill_ > 0 || inPayload_; }
  const std::optional<std::int64_t>& frameRate() const { return frameRate_; }
  const std::optional<std::string>& orientation() const { return orientation_; }

 private:
  void frameComplete(std::vector<ReaderAction>& actions);
  void readHello(std::vector<ReaderAction>& actions);
  void readControl(std::vector<ReaderAction>& actions);
  void refuse(std::vector<ReaderAction>& actions, std::string reason, std::string message);
  void end(std::vector<ReaderAction>& actions, std::string message, bool sayBye);

  std::string token_;
  std::uint8_t header_[kHeaderSize] = {};
  std::size_t headerFill_ = 0;
  FrameHeader current_;
  bool inPayload_ = false;
  std::string payload_;
  bool accepted_ = false;
  bool finished_ = false;
  bool waitingForKeyFrame_ = true;
  std::optional<std::int64_t> frameRate_;
  std::optional<std::string> orientation_;
};

}  // namespace tessaron::usbvideo
