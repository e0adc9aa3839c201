// The messages a receiver and a camera exchange over the signalling socket, one type each. Members
// are declared in the order they travel.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace tessaron::signaling {

// A session description offer: the receiver's first, or the camera's after a quality change.
struct Offer {
  static constexpr const char* kType = "offer";
  std::string sdp;
  bool operator==(const Offer&) const = default;
};

// The reply to an offer. Only the camera's carries its selected profile id.
struct Answer {
  static constexpr const char* kType = "answer";
  std::string sdp;
  std::optional<std::string> quality;
  bool operator==(const Answer&) const = default;
};

// One local ICE candidate line, with its media stream identification and media line index.
struct Candidate {
  static constexpr const char* kType = "candidate";
  std::string candidate;
  std::optional<std::string> mid;
  std::optional<int> lineIndex;
  bool operator==(const Candidate&) const = default;
};

// The camera switched its capture profile while live.
struct Quality {
  static constexpr const char* kType = "quality";
  std::string quality;
  bool operator==(const Quality&) const = default;
};

// The receiver's user picked a profile.
struct RequestQuality {
  static constexpr const char* kType = "request_quality";
  std::string quality;
  bool operator==(const RequestQuality&) const = default;
};

// An orientation mode the camera should take.
struct Orientation {
  static constexpr const char* kType = "orientation";
  std::string orientation;
  bool operator==(const Orientation&) const = default;
};

// Sent by the receiver once the link is live: the one-time token with which this camera may join
// again by itself after its socket was lost. Peers that do not know it skip it.
struct Resume {
  static constexpr const char* kType = "resume";
  std::string token;
  bool operator==(const Resume&) const = default;
};

using Message = std::variant<Offer, Answer, Candidate, Quality, RequestQuality, Orientation, Resume>;

}  // namespace tessaron::signaling
