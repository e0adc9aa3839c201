/*
 * Reads the system's interface addresses and lets a coroutine wait until one of them can carry
 * traffic beyond this computer and its link. The wait calls a lister, normally
 * listInterfaceAddresses, judges the result with hasUsableHostAddress and sleeps between rounds.
 * It ends without an error in both cases, so a caller that must know whether an address came has
 * to look again.
 */
#include "host_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <functional>
#include <utility>

#include "tessaron/platform/timer.h"

namespace tessaron::webrtc {

namespace {

bool isLoopbackOrLinkLocal(const std::string& address) {
  if (address.find(':') == std::string::npos) {
    return address.starts_with("127.") || address.starts_with("169.254.");
  }
  in6_addr v6{};
  // Text that does not parse counts as unusable, so it cannot end the wait.
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return true;
  return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6);
}

}  // namespace

std::vector<InterfaceAddress> listInterfaceAddresses() {
  std::vector<InterfaceAddress> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address is listed with a null pointer here.
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
    if (inet_ntop(family, raw, text, sizeof text) == nullptr) continue;
    addresses.push_back(InterfaceAddress{entry->ifa_name, text, (entry->ifa_flags & IFF_UP) != 0,
                                         (entry->ifa_flags & IFF_RUNNING) != 0});
  }
  freeifaddrs(list);
  return addresses;
}

bool hasUsableHostAddress(const std::vector<InterfaceAddress>& addresses) {
  for (const auto& entry : addresses) {
    if (entry.up && entry.running && !isLoopbackOrLinkLocal(entry.address)) return true;
  }
  return false;
}

Future<void> untilUsableHostAddress(InterfaceAddressLister lister, std::chrono::milliseconds interval,
                                    std::chrono::milliseconds limit) {
  const auto giveUpAt = std::chrono::steady_clock::now() + limit;
  // The lister runs before the clock is read, so a limit of zero still checks once. The pause is
  // not cut to the time left: with an interval of 50 ms the wait may pass the limit by about that
  // much.
  while (!hasUsableHostAddress(lister()) && std::chrono::steady_clock::now() < giveUpAt) {
    auto pause = delay(interval);
    co_await pause;
  }
}

}  // namespace tessaron::webrtc
