// Who this device is in a link, how far the link has come, which carrier it uses, and the status
// record every screen shows.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "domain/models/link_exceptions.h"

namespace tessaron {

enum class LinkRole { camera, receiver };
enum class LinkPhase { idle, preparing, waiting, connecting, connected, failed };
enum class LinkTransport { wifi, usb };

// Values in declaration order; lookups search them in this order.
inline constexpr std::array<LinkRole, 2> kLinkRoles{LinkRole::camera, LinkRole::receiver};
inline constexpr std::array<LinkPhase, 6> kLinkPhases{LinkPhase::idle,       LinkPhase::preparing, LinkPhase::waiting,
                                                      LinkPhase::connecting, LinkPhase::connected, LinkPhase::failed};
inline constexpr std::array<LinkTransport, 2> kLinkTransports{LinkTransport::wifi, LinkTransport::usb};

// The value's name, which is also its stored and transmitted text form.
std::string_view toString(LinkRole value);
std::string_view toString(LinkPhase value);
std::string_view toString(LinkTransport value);

// The first value whose name equals the text exactly; the caller's default when none does or the
// text is absent.
LinkRole linkRoleByName(std::optional<std::string_view> name, LinkRole orElse);
LinkPhase linkPhaseByName(std::optional<std::string_view> name, LinkPhase orElse);
LinkTransport linkTransportByName(std::optional<std::string_view> name, LinkTransport orElse);

std::ostream& operator<<(std::ostream& out, LinkRole value);
std::ostream& operator<<(std::ostream& out, LinkPhase value);
std::ostream& operator<<(std::ostream& out, LinkTransport value);

struct LinkStatus {
  std::optional<LinkRole> role;  // absent only for the idle status
  LinkPhase phase = LinkPhase::idle;
  std::string message;
  std::optional<std::string> errorCode;

  // (no role, idle, "Ready", no error code)
  static const LinkStatus& idle();

  bool operator==(const LinkStatus&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LinkStatus& status);

}  // namespace tessaron
