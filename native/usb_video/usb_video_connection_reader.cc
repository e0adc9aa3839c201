/*
 * Turns the bytes of one connection into actions, keeping whatever is incomplete until the next
 * read. Bytes fill a 16-byte header first and then the payload that it announces, and each
 * complete frame is handed on. Until a greeting has passed every check, a frame can only lead to
 * Accept or Refuse; after that, frames become media, requests or format changes. Refuse and End
 * both set the finished flag, which stops the loop, so each is the last action of its connection.
 */
#include "tessaron/native/usb_video_connection_reader.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace tessaron::usbvideo {
namespace {

using nlohmann::json;

// Gives nothing for a missing member, for another type and for a number beyond the signed range. A
// value such as 30.0 is a floating-point number in JSON terms here and is not accepted.
std::optional<std::int64_t> intMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // The parser stores non-negative integers as unsigned, so 9223372036854775808 would otherwise
  // turn negative in the conversion below.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return it->get<std::int64_t>();
}

std::optional<std::string> textMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A member that is present with another type than expected.
bool wrongType(const json& object, const char* key, json::value_t expected) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  // Asks intMember instead of comparing types, because a parsed 30 has the type number_unsigned
  // and would not equal number_integer. A number too large for the signed range counts as the
  // wrong type too.
  if (expected == json::value_t::number_integer) return !intMember(object, key);
  return it->type() != expected;
}

// Audio that cannot be used gives nothing instead of failing the greeting, so the video is still
// accepted. A missing or non-integer rate or channel count falls back to 48000 or 1, while a rate
// of 44100 is not in the list and leaves the audio out.
std::optional<SenderAudioFormat> audioFormat(const json& hello) {
  auto audio = hello.find("audio");
  if (audio == hello.end() || !audio->is_object() || textMember(*audio, "codec") != std::string("opus")) {
    return std::nullopt;
  }
  const auto rate = intMember(*audio, "sampleRate").value_or(48000);
  const auto channels = intMember(*audio, "channels").value_or(1);
  static constexpr std::array<std::int64_t, 5> kOpusRates{8000, 12000, 16000, 24000, 48000};
  if (std::find(kOpusRates.begin(), kOpusRates.end(), rate) == kOpusRates.end() || channels < 1 || channels > 2) {
    return std::nullopt;
  }
  return SenderAudioFormat{static_cast<int>(rate), static_cast<int>(channels)};
}

}  // namespace

UsbVideoConnectionReader::UsbVideoConnectionReader(std::string token) : token_(std::move(token)) {}

void UsbVideoConnectionReader::read(std::string_view bytes, std::vector<ReaderAction>& actions) {
  while (!bytes.empty() && !finished_) {
    if (!inPayload_) {
      // Takes only what the header still lacks. If 10 bytes came earlier and 20 come now, 6 finish
      // the header and 14 remain for the payload.
      const std::size_t take = std::min(kHeaderSize - headerFill_, bytes.size());
      std::copy_n(bytes.data(), take, header_ + headerFill_);
      headerFill_ += take;
      bytes.remove_prefix(take);
      if (headerFill_ < kHeaderSize) return;
      // Reset as soon as the header is full, so that the next frame starts at offset 0 and
      // insideFrame() depends on the payload flag alone from here.
      headerFill_ = 0;
      // The length is trusted only after it has been checked against the type's limit.
      if (decodeHeader(header_, current_) != HeaderError::none) {
        if (accepted_) {
          end(actions, kNotUnderstood, true);
        } else {
          refuse(actions, "protocol", "This is not the Tessaron USB video protocol.");
        }
        return;
      }
      payload_.clear();
      payload_.reserve(current_.length);
      inPayload_ = true;
    }
    // A frame of length 0 takes nothing and completes in this same pass, even if its header used
    // up the last byte of the read.
    const std::size_t take = std::min<std::size_t>(current_.length - payload_.size(), bytes.size());
    payload_.append(bytes.data(), take);
    bytes.remove_prefix(take);
    if (payload_.size() < current_.length) return;
    inPayload_ = false;
    frameComplete(actions);
  }
}

void UsbVideoConnectionReader::frameComplete(std::vector<ReaderAction>& actions) {
  if (!accepted_) {
    readHello(actions);
    return;
  }
  switch (current_.type) {
    case FrameType::video:
      if (waitingForKeyFrame_) {
        // Pictures that depend on frames the decoder never saw would only decode as garbage.
        if ((current_.flags & (kFlagKeyFrame | kFlagConfig)) != (kFlagKeyFrame | kFlagConfig)) {
          // Every video frame dropped during the wait adds another request, so the receiver can
          // get several in a row.
          actions.emplace_back(reading::RequestKeyFrame{});
          return;
        }
        waitingForKeyFrame_ = false;
      }
      actions.emplace_back(reading::Video{current_.flags, current_.timestampUs, std::move(payload_)});
      // A moved-from string has no specified content, so it is replaced by an empty one.
      payload_ = std::string();
      return;
    case FrameType::audio:
      actions.emplace_back(reading::Audio{current_.timestampUs, std::move(payload_)});
      payload_ = std::string();
      return;
    case FrameType::control:
      readControl(actions);
      return;
    case FrameType::hello:
    case FrameType::welcome:
    case FrameType::reject:
      break;
  }
  // Reached by the handshake types, which have no place after the welcome; a second greeting also
  // ends the connection.
  end(actions, kNotUnderstood, true);
}

// The order of the checks decides which reason the sender gets: with both a wrong version and a
// wrong token it is told about the version. Members of the reader are set only after the last
// check has passed.
void UsbVideoConnectionReader::readHello(std::vector<ReaderAction>& actions) {
  if (current_.type != FrameType::hello) {
    refuse(actions, "protocol", "The first message must be the greeting.");
    return;
  }
  // With exceptions turned off, malformed text gives a discarded value, which the next line tests.
  const json hello = json::parse(payload_, nullptr, false);
  if (hello.is_discarded() || !hello.is_object() || textMember(hello, "protocol") != std::string(kProtocolName)) {
    refuse(actions, "protocol", "This is not the Tessaron USB video protocol.");
    return;
  }
  if (intMember(hello, "version") != kProtocolVersion) {
    refuse(actions, "version", "This computer speaks version 1 of the Tessaron USB video protocol.");
    return;
  }
  const auto offered = textMember(hello, "token");
  if (!offered || !constantTimeEquals(*offered, token_)) {
    refuse(actions, "token", "The pairing token is wrong.");
    return;
  }
  const auto video = hello.find("video");
  // The codec is required, while the other members may be missing but not have the wrong type. A
  // frameRate of null counts as present and is refused.
  if (video == hello.end() || !video->is_object() || textMember(*video, "codec") != std::string("h264") ||
      wrongType(*video, "frameRate", json::value_t::number_integer) ||
      wrongType(hello, "orientation", json::value_t::string) ||
      wrongType(hello, "profileMask", json::value_t::number_integer) ||
      wrongType(hello, "rotation", json::value_t::number_integer)) {
    refuse(actions, "protocol", "The greeting does not describe an H.264 video stream.");
    return;
  }
  accepted_ = true;
  // Kept as the starting values that later videoFormat messages are compared with.
  frameRate_ = intMember(*video, "frameRate");
  orientation_ = textMember(hello, "orientation");
  payload_ = std::string();
  actions.emplace_back(reading::Accept{SenderHello{intMember(hello, "profileMask"), intMember(hello, "rotation"),
                                                   frameRate_, orientation_, audioFormat(hello)}});
}

void UsbVideoConnectionReader::readControl(std::vector<ReaderAction>& actions) {
  const json message = json::parse(payload_, nullptr, false);
  const auto type = message.is_object() ? textMember(message, "type") : std::nullopt;
  if (!type) {
    end(actions, kNotUnderstood, true);
    return;
  }
  // Messages with a member of the wrong type are dropped whole; unknown types are for later
  // versions and are ignored.
  if (*type == "capabilities") {
    if (auto mask = intMember(message, "profileMask")) actions.emplace_back(reading::Capabilities{*mask});
  } else if (*type == "sourceRotation") {
    if (auto rotation = intMember(message, "rotation")) actions.emplace_back(reading::SourceRotation{*rotation});
  } else if (*type == "requestQuality") {
    if (auto quality = textMember(message, "quality")) actions.emplace_back(reading::RequestQuality{*quality});
  } else if (*type == "requestOrientation") {
    if (auto orientation = textMember(message, "orientation")) {
      actions.emplace_back(reading::RequestOrientation{*orientation});
    }
  } else if (*type == "senderFailed") {
    // A failure without a text is still reported, with an empty message; only a text of the wrong
    // type drops it.
    if (!wrongType(message, "message", json::value_t::string)) {
      actions.emplace_back(reading::SenderFailed{textMember(message, "message")});
    }
  } else if (*type == "stopRequested") {
    actions.emplace_back(reading::StopRequested{});
  } else if (*type == "videoFormat") {
    // Both members are checked before either is stored, so a good rate beside a bad orientation
    // changes nothing.
    if (wrongType(message, "frameRate", json::value_t::number_integer) ||
        wrongType(message, "orientation", json::value_t::string)) {
      return;
    }
    bool changed = false;
    // At a rate of 30, a message with 30 reports nothing and one with 60 updates the rate. If the
    // orientation changes as well, there is still one FormatChanged.
    if (auto rate = intMember(message, "frameRate"); rate && rate != frameRate_) {
      frameRate_ = rate;
      changed = true;
    }
    if (auto orientation = textMember(message, "orientation"); orientation && orientation != orientation_) {
      orientation_ = orientation;
      changed = true;
    }
    if (changed) actions.emplace_back(reading::FormatChanged{});
  } else if (*type == "bye") {
    // The phone has already said goodbye, so no reason is sent back.
    end(actions, kEndedByPhone, false);
  }
}

void UsbVideoConnectionReader::refuse(std::vector<ReaderAction>& actions, std::string reason, std::string message) {
  finished_ = true;
  // Swapping with a temporary gives the buffer's memory back, which clear() need not do; a video
  // payload can hold up to 4 MiB.
  std::string().swap(payload_);
  actions.emplace_back(reading::Refuse{std::move(reason), std::move(message)});
}

void UsbVideoConnectionReader::end(std::vector<ReaderAction>& actions, std::string message, bool sayBye) {
  finished_ = true;
  std::string().swap(payload_);
  actions.emplace_back(reading::End{std::move(message), sayBye});
}

}  // namespace tessaron::usbvideo
