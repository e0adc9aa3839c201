// Private networks for tests, so that test traffic never leaves the machine.
//
// One test in a private network namespace (only loopback, brought up):
//
//   TEST(Signaling, AcceptsOneSocket) {
//     TESSARON_RUN_IN_PRIVATE_NETWORK();
//     ...  // runs in a re-executed copy of the test binary inside its own namespace
//   }
//
// The macro re-executes the test binary under `unshare` with a filter naming only the current test,
// waits for it (with a reaper timeout), and fails the current test if the copy failed; the copy's
// output goes to the same stdout/stderr. Inside the copy the macro brings loopback up and lets the
// body run. Put it first in the test body (before any fixture state matters: the fixture's SetUp
// runs in both processes). As root it uses `unshare --net`, otherwise `unshare -rn`.
//
// Two hosts joined by a cable (needs root, as in CI):
//
//   tessaron::testing::VethPair link;            // two namespaces, one veth pair, addresses set
//   auto argv = link.commandIn(VethPair::Side::B, {"python3", "peer.py", link.addressA()});
//   { ScopedNetworkNamespace in(link.namespaceA());  // sockets made on this thread now live in A
//     ... }
//
// Addresses come from 10.213.<n>.0/24 and exist only inside the two namespaces, which are deleted
// (with the pair) when the object goes away. Namespaces left by a crashed earlier run are removed
// when the next one is created.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tessaron::testing {

// True inside the copy started by runInPrivateNetwork().
bool insidePrivateNetwork();

// Parent side: runs the current test again inside a private network namespace and returns true
// (the caller returns at once). Child side: brings loopback up and returns false (the caller runs
// the body). Failures of either side are reported as gtest failures.
bool runInPrivateNetwork(std::chrono::milliseconds reaper = std::chrono::seconds(120));

// Brings the loopback interface of the current namespace up; false with errno set on failure.
bool bringLoopbackUp();

#define TESSARON_RUN_IN_PRIVATE_NETWORK()                     \
  do {                                                        \
    if (::tessaron::testing::runInPrivateNetwork()) return;   \
  } while (false)

class VethPair {
 public:
  enum class Side { A, B };

  // Creates both namespaces and the pair; throws std::runtime_error with the failing command's
  // output when that is not possible (for example without root).
  VethPair();
  ~VethPair();
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;

  const std::string& namespaceA() const { return namespaceA_; }
  const std::string& namespaceB() const { return namespaceB_; }
  const std::string& namespaceOf(Side side) const { return side == Side::A ? namespaceA_ : namespaceB_; }
  // IPv4 addresses without prefix length, for example "10.213.7.1".
  const std::string& addressA() const { return addressA_; }
  const std::string& addressB() const { return addressB_; }
  const std::string& addressOf(Side side) const { return side == Side::A ? addressA_ : addressB_; }
  // Interface names inside each namespace. Not "veth…": libnice gathers no ICE candidates on
  // interfaces named like container links, so WebRTC between the two sides would never connect.
  static constexpr const char* kInterfaceA = "pair-a";
  static constexpr const char* kInterfaceB = "pair-b";

  // The argument vector that runs argv inside the side's namespace (`ip netns exec`).
  std::vector<std::string> commandIn(Side side, std::vector<std::string> argv) const;

 private:
  void removeNamespaces();

  std::string namespaceA_;
  std::string namespaceB_;
  std::string addressA_;
  std::string addressB_;
};

// Moves the calling thread into a named namespace (from `ip netns`) and back on destruction.
// Sockets keep the namespace they were created in.
class ScopedNetworkNamespace {
 public:
  explicit ScopedNetworkNamespace(const std::string& name);
  ~ScopedNetworkNamespace();
  ScopedNetworkNamespace(const ScopedNetworkNamespace&) = delete;
  ScopedNetworkNamespace& operator=(const ScopedNetworkNamespace&) = delete;

 private:
  int original_ = -1;
};

// Runs a command synchronously (no shell) and throws std::runtime_error with its output when it
// fails. For test set-up steps such as `ip` calls.
std::string runChecked(const std::vector<std::string>& argv);

// Inside a private network namespace: a veth pair whose ends carry <subnet>.1 and <subnet>.2 (a /24).
// Loopback alone is neither offered as a local network nor used for ICE; this cable gives both
// host addresses whose traffic never leaves the namespace.
void addPrivateCable(const std::string& first, const std::string& second, const std::string& subnet);

}  // namespace tessaron::testing
