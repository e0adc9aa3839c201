// What a camera needs to reach a receiver, with the pairing link and the signalling address.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "domain/models/connection_state.h"

namespace tessaron {

struct PairingInfo {
  static constexpr const char* kNotAPairingCode = "This is not a Tessaron pairing code.";
  static constexpr const char* kIncomplete = "The pairing code is incomplete.";
  static constexpr std::size_t kMinimumTokenLength = 12;

  std::string host;
  int port = 0;
  std::string token;
  LinkTransport transport = LinkTransport::wifi;
  std::optional<std::string> quality;
  // SHA-256 of the receiver's DTLS certificate, URL-safe Base64 without padding. A camera given it
  // refuses an offer from any other certificate; kept as read, so a damaged one matches nothing.
  std::optional<std::string> fingerprint;

  // tessaron://connect?host=…&port=…&token=…&transport=…[&quality=…][&fp=…]
  std::string uri() const;
  // ws://host:port/ws?token=…
  std::string websocketUri() const;

  // Reads a pairing link. Throws FormatException with kNotAPairingCode or kIncomplete.
  static PairingInfo parse(std::string_view text);

  bool operator==(const PairingInfo&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PairingInfo& pairing);

}  // namespace tessaron
