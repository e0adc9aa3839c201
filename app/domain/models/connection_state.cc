/*
 * Turns the link enums into names and back, and prints a LinkStatus. The lookups by name compare
 * against toString(), so both directions share one set of spellings. A new enum value needs a case
 * in its switch and an entry in its array in the header, or it can't be found by name.
 */
#include "domain/models/connection_state.h"

namespace tessaron {

namespace {

// One search serves the three enums, with the toString() overload picked by the element type.
// Looking up "USB" with wifi as the default compares it with "wifi" and "usb", matches neither and
// returns wifi.
template <class E, std::size_t N>
E byName(const std::array<E, N>& values, std::optional<std::string_view> name, E orElse) {
  if (!name) return orElse;
  for (E value : values) {
    if (toString(value) == *name) return value;
  }
  return orElse;
}

}  // namespace

std::string_view toString(LinkRole value) {
  switch (value) {
    case LinkRole::camera:
      return "camera";
    case LinkRole::receiver:
      return "receiver";
  }
  // Reached only when the value is none of the enumerators, such as an integer cast to the enum.
  return "camera";
}

std::string_view toString(LinkPhase value) {
  switch (value) {
    case LinkPhase::idle:
      return "idle";
    case LinkPhase::preparing:
      return "preparing";
    case LinkPhase::waiting:
      return "waiting";
    case LinkPhase::connecting:
      return "connecting";
    case LinkPhase::connected:
      return "connected";
    case LinkPhase::failed:
      return "failed";
  }
  return "idle";
}

std::string_view toString(LinkTransport value) {
  switch (value) {
    case LinkTransport::wifi:
      return "wifi";
    case LinkTransport::usb:
      return "usb";
  }
  return "wifi";
}

LinkRole linkRoleByName(std::optional<std::string_view> name, LinkRole orElse) {
  return byName(kLinkRoles, name, orElse);
}

LinkPhase linkPhaseByName(std::optional<std::string_view> name, LinkPhase orElse) {
  return byName(kLinkPhases, name, orElse);
}

LinkTransport linkTransportByName(std::optional<std::string_view> name, LinkTransport orElse) {
  return byName(kLinkTransports, name, orElse);
}

std::ostream& operator<<(std::ostream& out, LinkRole value) { return out << toString(value); }
std::ostream& operator<<(std::ostream& out, LinkPhase value) { return out << toString(value); }
std::ostream& operator<<(std::ostream& out, LinkTransport value) { return out << toString(value); }

const LinkStatus& LinkStatus::idle() {
  // Built on the first call and shared afterwards, so callers can keep the reference.
  static const LinkStatus status{std::nullopt, LinkPhase::idle, "Ready", std::nullopt};
  return status;
}

std::ostream& operator<<(std::ostream& out, const LinkStatus& status) {
  out << "LinkStatus(";
  // The idle status prints as LinkStatus(no role, idle, "Ready"), and an error code is added only
  // when there is one.
  if (status.role) {
    out << *status.role;
  } else {
    out << "no role";
  }
  out << ", " << status.phase << ", \"" << status.message << "\"";
  if (status.errorCode) out << ", " << *status.errorCode;
  return out << ")";
}

}  // namespace tessaron
