// Whatever a peer sends as a text frame, decoding gives a JSON object or nothing, and never more
// than the limit is accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "data/services/local_signaling_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kLimit = 4096;
  const auto message = tessaron::decodeSignalingFrame(text, kLimit);
  if (!message) return 0;
  if (!message->is_object() || size > kLimit) std::abort();
  // What we decoded must encode again and read back the same.
  const std::string encoded = message->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  if (nlohmann::json::parse(encoded) != *message) std::abort();
  return 0;
}
