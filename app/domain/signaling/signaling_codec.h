// Turns a JSON object from the signalling socket into a typed message, and a message into the JSON
// object that travels, with its members in protocol order.
#pragma once

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "domain/signaling/signaling_message.h"

namespace tessaron::signaling {

// Why an object is not a message the session can use.
struct Rejection {
  enum class Kind {
    // No text "type", or a type this protocol does not have: skipped.
    notAMessage,
    // A member the session takes only when it has the right type (a quality, an orientation, a
    // candidate line) has another: skipped.
    unusableMember,
    // An offer or answer without a text "sdp": a FormatException ends the message's handling.
    missingDescription,
    // A candidate's "mid" or "lineIndex" of the wrong type or range: a TypeError ends it.
    mistypedMember,
  };
  Kind kind;
  std::string reason;
};

using Decoded = std::variant<Message, Rejection>;

// Never throws; extra members are ignored.
Decoded decode(const nlohmann::json& object);

nlohmann::ordered_json encode(const Message& message);

// Throws what a rejection means for the message's handling (FormatException, TypeError); returns
// for the kinds that are skipped.
void throwIfMalformed(const Rejection& rejection);

}  // namespace tessaron::signaling
