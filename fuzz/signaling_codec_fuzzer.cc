// Whatever JSON object a peer sends, decoding never throws; a decoded message encodes with "type"
// first and decodes back to itself; a rejection always says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "domain/signaling/signaling_codec.h"

namespace {

using tessaron::signaling::Decoded;
using tessaron::signaling::Message;
using tessaron::signaling::Rejection;

void check(const nlohmann::json& object) {
  const Decoded decoded = tessaron::signaling::decode(object);
  if (const auto* rejection = std::get_if<Rejection>(&decoded)) {
    if (rejection->reason.empty()) std::abort();
    return;
  }
  const Message& message = std::get<Message>(decoded);
  const nlohmann::ordered_json encoded = tessaron::signaling::encode(message);
  if (encoded.empty() || encoded.begin().key() != "type") std::abort();
  // Strict: every text we decoded was valid UTF-8, so it must encode without replacement.
  const std::string text = encoded.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  const Decoded again = tessaron::signaling::decode(nlohmann::json::parse(text));
  if (!std::holds_alternative<Message>(again) || !(std::get<Message>(again) == message)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nlohmann::json value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  check(value);
  // The members of an object without a type are tried under every type, so that mutations of the
  // members reach each message's checks.
  if (value.is_object() && !value.contains("type")) {
    for (const char* type : {"offer", "answer", "candidate", "quality", "request_quality", "orientation", "resume"}) {
      value["type"] = type;
      check(value);
    }
  }
  return 0;
}
