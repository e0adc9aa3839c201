// Whether this computer has an address the ICE agent can gather a host candidate on. libnice lists
// the interfaces once, when a stream starts gathering, and never again for that stream (and
// webrtcbin 1.22 cannot restart ICE): an interface whose link is not running yet at that moment,
// as right after Wi-Fi joined or a cable was plugged, leaves the stream without a candidate for good.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tessaron/platform/future.h"

namespace tessaron::webrtc {

// One address of an interface, as the system lists it.
struct InterfaceAddress {
  std::string interfaceName;
  std::string address;  // dotted IPv4 or IPv6 text
  bool up = false;
  bool running = false;
};

using InterfaceAddressLister = std::function<std::vector<InterfaceAddress>()>;

// Every IPv4 and IPv6 address of the system's interfaces.
std::vector<InterfaceAddress> listInterfaceAddresses();

// An address of an interface that is up with its link running, other than loopback and
// link-local: what libnice would gather a usable host candidate on.
bool hasUsableHostAddress(const std::vector<InterfaceAddress>& addresses);

// Completes once the lister reports a usable host address (checked every interval), or after the
// limit (gathering then starts with what there is).
Future<void> untilUsableHostAddress(InterfaceAddressLister lister, std::chrono::milliseconds interval,
                                    std::chrono::milliseconds limit);

}  // namespace tessaron::webrtc
