// Whatever a phone sends over the USB video connection, cut into reads of any size, the reader
// does the same as when it reads it at once; video reaches the decoder only after a greeting that
// proved the token, starting with a key frame with configuration; nothing is read after the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tessaron/native/usb_video_connection_reader.h"

namespace {

using namespace tessaron::usbvideo;

// A greeting in the input must carry exactly this text as its token before the reader lets
// anything but a refusal out.
constexpr const char* kToken = "fuzz-token-0123456789AB";

// Flattens an action to text so that two runs can be compared as plain lists. An absent number is
// written as -1 and an absent text as "-". A new alternative of ReaderAction needs its own branch,
// because running off the end of the lambda would return no string.
std::string describe(const ReaderAction& action) {
  return std::visit(
      [](const auto& a) -> std::string {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, reading::Refuse>) return "refuse " + a.reason + " " + a.message;
        if constexpr (std::is_same_v<T, reading::Accept>) {
          return "accept " + std::to_string(a.hello.profileMask.value_or(-1)) + " " +
                 std::to_string(a.hello.rotation.value_or(-1)) + " " + a.hello.orientation.value_or("-") + " " +
                 (a.hello.audio ? std::to_string(a.hello.audio->sampleRate) : "-");
        }
        if constexpr (std::is_same_v<T, reading::Video>) {
          return "video " + std::to_string(a.flags) + " " + std::to_string(a.timestampUs) + " " + a.accessUnit;
        }
        if constexpr (std::is_same_v<T, reading::Audio>) return "audio " + a.packet;
        if constexpr (std::is_same_v<T, reading::RequestKeyFrame>) return "key frame";
        if constexpr (std::is_same_v<T, reading::Capabilities>) return "caps " + std::to_string(a.profileMask);
        if constexpr (std::is_same_v<T, reading::SourceRotation>) return "rotation " + std::to_string(a.rotation);
        if constexpr (std::is_same_v<T, reading::RequestQuality>) return "quality " + a.quality;
        if constexpr (std::is_same_v<T, reading::RequestOrientation>) return "orientation " + a.orientation;
        if constexpr (std::is_same_v<T, reading::SenderFailed>) return "failed " + a.message.value_or("-");
        if constexpr (std::is_same_v<T, reading::StopRequested>) return "stop";
        if constexpr (std::is_same_v<T, reading::FormatChanged>) return "format";
        if constexpr (std::is_same_v<T, reading::End>) return "end " + a.message + (a.sayBye ? " bye" : "");
      },
      action);
}

// Reads the stream in pieces whose sizes come from next(), and checks the rules on the way.
std::vector<std::string> readInPieces(std::string_view stream, std::size_t (*next)(std::size_t&), std::size_t seed) {
  UsbVideoConnectionReader reader(kToken);
  std::vector<ReaderAction> actions;
  std::vector<std::string> seen;
  bool accepted = false;
  bool videoSeen = false;
  std::size_t state = seed;
  while (!stream.empty()) {
    // The size must be at least 1, or the loop would never shorten the stream and never end.
    const std::size_t piece = std::min(stream.size(), next(state));
    // Taken before the read, because the read that finishes the connection rightly appends its own
    // Refuse or End; only later reads must stay silent.
    const bool finishedBefore = reader.finished();
    actions.clear();
    reader.read(stream.substr(0, piece), actions);
    stream.remove_prefix(piece);
    if (finishedBefore && !actions.empty()) std::abort();
    for (std::size_t i = 0; i < actions.size(); ++i) {
      const ReaderAction& action = actions[i];
      const bool last = i + 1 == actions.size();
      if (std::holds_alternative<reading::Accept>(action)) {
        if (accepted) std::abort();
        accepted = true;
      } else if (std::holds_alternative<reading::Refuse>(action)) {
        // A refusal is the other outcome of the greeting, so it cannot follow Accept, and no
        // action may come after it.
        if (accepted || !last || !reader.finished()) std::abort();
      } else if (std::holds_alternative<reading::End>(action)) {
        if (!accepted || !last || !reader.finished()) std::abort();
      } else if (!accepted) {
        std::abort();  // nothing but the greeting's outcome comes before the welcome
      }
      if (const auto* video = std::get_if<reading::Video>(&action)) {
        if (video->accessUnit.size() > kMaxVideoSize) std::abort();
        // Only the first access unit is checked, since waitForKeyFrame() is not called here. Its
        // flags must be 0x01 | 0x02, which is 3.
        if (!videoSeen && video->flags != (kFlagKeyFrame | kFlagConfig)) std::abort();
        videoSeen = true;
      }
      if (const auto* audio = std::get_if<reading::Audio>(&action); audio && audio->packet.size() > kMaxAudioSize) {
        std::abort();
      }
      seen.push_back(describe(action));
    }
  }
  return seen;
}

// The caller takes the smaller of this and what is left, so the entire stream goes into one read.
std::size_t whole(std::size_t&) { return SIZE_MAX; }
// Stops the reader at every offset inside headers and payloads, so all its resumed states are
// passed through.
std::size_t byteByByte(std::size_t&) { return 1; }
// Steps a linear congruential generator that wraps at 64 bits and uses its higher bits. The
// remainder runs from 0 to 96, so a piece has 1 to 97 bytes and is never empty.
std::size_t varying(std::size_t& state) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return 1 + (state >> 33) % 97;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  const auto atOnce = readInPieces(stream, whole, 0);
  if (readInPieces(stream, byteByByte, 0) != atOnce) std::abort();
  // Seeding with the input's size makes the cuts differ between inputs yet repeat exactly when the
  // same input is run again.
  if (readInPieces(stream, varying, size) != atOnce) std::abort();
  return 0;
}
