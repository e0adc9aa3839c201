/*
 * Translates between JSON objects and the typed signalling messages. Decoding reads the type,
 * hands the object to the helper for that type, and returns either a message or a rejection with
 * its reason. Whether a rejection is an error is settled separately: throwIfMalformed raises an
 * exception for two of the four kinds and lets the caller skip the others. Encoding visits the
 * variant and writes the members of whichever message it holds.
 */
#include "domain/signaling/signaling_codec.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tessaron/platform/errors.h"

namespace tessaron::signaling {

namespace {

// Returns a pointer into the object without copying, so it is usable only while the object lives
// unchanged. An absent member and one that isn't text both give null.
const std::string* textMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

Rejection rejection(Rejection::Kind kind, std::string reason) { return Rejection{kind, std::move(reason)}; }

// Expects the type to be offer or answer, which decode ensures; whatever isn't an offer is read as
// an answer.
Decoded decodeDescription(const nlohmann::json& object, std::string_view type) {
  const std::string* sdp = textMember(object, "sdp");
  if (type == Offer::kType) {
    if (!sdp) return rejection(Rejection::Kind::missingDescription, "Invalid offer.");
    return Message{Offer{*sdp}};
  }
  if (!sdp) return rejection(Rejection::Kind::missingDescription, "Invalid answer.");
  Answer answer{*sdp, std::nullopt};
  // A quality that isn't text counts as absent and doesn't cost the answer.
  if (const std::string* quality = textMember(object, "quality")) answer.quality = *quality;
  return Message{std::move(answer)};
}

Decoded decodeCandidate(const nlohmann::json& object) {
  // A message without a line is skipped before its other members are looked at.
  const std::string* line = textMember(object, "candidate");
  if (!line) return rejection(Rejection::Kind::unusableMember, "a candidate without a text \"candidate\"");
  Candidate candidate{*line, std::nullopt, std::nullopt};
  // Absent and null mean the same for both optional members; only another type rejects the
  // candidate.
  if (auto it = object.find("mid"); it != object.end() && !it->is_null()) {
    if (!it->is_string()) {
      return rejection(Rejection::Kind::mistypedMember, "The candidate's \"mid\" is neither text nor null.");
    }
    candidate.mid = it->get<std::string>();
  }
  if (auto it = object.find("lineIndex"); it != object.end() && !it->is_null()) {
    // Integers of either sign pass, but 1.0 is stored as a floating-point number and is refused.
    if (!it->is_number_integer()) {
      return rejection(Rejection::Kind::mistypedMember,
                       "The candidate's \"lineIndex\" is neither an integer nor null.");
    }
    constexpr auto kMax = std::numeric_limits<int>::max();
    constexpr auto kMin = std::numeric_limits<int>::min();
    // The range is tested in the type the number is stored in, before narrowing. Read as signed,
    // 18446744073709551615 would turn into -1 and pass; narrowed to int first, 4294967296 would
    // turn into 0. Negative values down to the int minimum are accepted.
    const bool inRange = it->is_number_unsigned() ? it->get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax)
                                                  : it->get<std::int64_t>() >= kMin && it->get<std::int64_t>() <= kMax;
    if (!inRange) return rejection(Rejection::Kind::mistypedMember, "The candidate's \"lineIndex\" is out of range.");
    candidate.lineIndex = it->get<int>();
  }
  return Message{std::move(candidate)};
}

// The messages made of one text member besides the type.
template <class M>
Decoded decodeText(const nlohmann::json& object, const char* key, std::string M::*member) {
  const std::string* value = textMember(object, key);
  if (!value) return rejection(Rejection::Kind::unusableMember, std::string("a \"") + M::kType + "\" without text");
  M message;
  // The member pointer names the field to fill, so one body serves four message types. Empty text
  // is accepted as a value.
  message.*member = *value;
  return Message{std::move(message)};
}

nlohmann::ordered_json textOrNull(const std::optional<std::string>& value) {
  // Both branches are wrapped because a conditional expression needs one common type.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Decoded decode(const nlohmann::json& object) {
  if (!object.is_object()) return rejection(Rejection::Kind::notAMessage, "not a JSON object");
  const std::string* type = textMember(object, "type");
  if (!type) return rejection(Rejection::Kind::notAMessage, "no text \"type\"");
  // Type names are compared exactly, including case.
  if (*type == Offer::kType || *type == Answer::kType) return decodeDescription(object, *type);
  if (*type == Candidate::kType) return decodeCandidate(object);
  if (*type == Quality::kType) return decodeText(object, "quality", &Quality::quality);
  if (*type == RequestQuality::kType) return decodeText(object, "quality", &RequestQuality::quality);
  if (*type == Orientation::kType) return decodeText(object, "orientation", &Orientation::orientation);
  if (*type == Resume::kType) return decodeText(object, "token", &Resume::token);
  // The type is the peer's text; it is not repeated in logs.
  return rejection(Rejection::Kind::notAMessage, "an unknown type");
}

nlohmann::ordered_json encode(const Message& message) {
  // The ordered variant keeps members as they are inserted, so the order of the assignments below
  // is the order on the wire. The plain json type would sort them by key.
  nlohmann::ordered_json object;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        object["type"] = M::kType;
        if constexpr (std::is_same_v<M, Offer>) {
          object["sdp"] = m.sdp;
        } else if constexpr (std::is_same_v<M, Answer>) {
          object["sdp"] = m.sdp;
          // An absent quality is left out altogether, whereas a candidate's absent members are
          // written as null.
          if (m.quality) object["quality"] = *m.quality;
        } else if constexpr (std::is_same_v<M, Candidate>) {
          object["candidate"] = m.candidate;
          object["mid"] = textOrNull(m.mid);
          object["lineIndex"] = m.lineIndex ? nlohmann::ordered_json(*m.lineIndex) : nlohmann::ordered_json(nullptr);
        } else if constexpr (std::is_same_v<M, Quality> || std::is_same_v<M, RequestQuality>) {
          object["quality"] = m.quality;
        } else if constexpr (std::is_same_v<M, Orientation>) {
          object["orientation"] = m.orientation;
        } else {
          // Makes the build fail when a new type joins Message without a branch here, instead of
          // letting it be written as a resume.
          static_assert(std::is_same_v<M, Resume>);
          object["token"] = m.token;
        }
      },
      message);
  return object;
}

// Meant to be called with a rejection from decode; the reason text becomes the exception's
// message.
void throwIfMalformed(const Rejection& rejection) {
  switch (rejection.kind) {
    case Rejection::Kind::missingDescription:
      throw FormatException(rejection.reason);
    case Rejection::Kind::mistypedMember:
      throw TypeError(rejection.reason);
    case Rejection::Kind::notAMessage:
    case Rejection::Kind::unusableMember:
      return;
  }
}

}  // namespace tessaron::signaling
