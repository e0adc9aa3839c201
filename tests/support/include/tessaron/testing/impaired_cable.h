// A cable between this process's network namespace and a private "phone" namespace whose
// packets pass through this process, so that a test can lose, delay or cut them: what `tc netem`
// does, without the kernel's netem (the kernels of this project's machines are built without it).
//
//   TESSARON_RUN_IN_PRIVATE_NETWORK();              // needs root, as in CI
//   tessaron::testing::ImpairedCable cable("10.97.0");
//   auto argv = cable.commandOnPhone({"camera_peer", link, store});   // runs in the phone's namespace
//   cable.setImpairment({.lossPercent = 10, .delay = 100ms});
//   cable.cut();                                    // every packet dropped, both ways
//
// This side's end carries <subnet>.1 and the phone's <subnet>.2 (a /24). Each end is a TAP
// interface; a thread copies Ethernet frames between them after the delay unless it drops them.
// The phone's namespace is deleted when the object goes away.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::testing {

struct Impairment {
  double lossPercent = 0;              // each packet, each way
  std::chrono::milliseconds delay{0};  // each way
  // When set, only ARP and TCP segments from or to this port pass (a firewall that lets the
  // signalling through and blocks everything else).
  std::optional<std::uint16_t> onlyTcpPort;
};

// Whether an Ethernet frame passes a firewall that lets only ARP and TCP of the port through.
bool passesOnlyTcpPort(const unsigned char* frame, std::size_t length, std::uint16_t port);

class ImpairedCable {
 public:
  static constexpr const char* kLocalInterface = "cable-here";
  static constexpr const char* kPhoneInterface = "cable-phone";

  // Throws std::runtime_error when the namespace or the interfaces cannot be made.
  explicit ImpairedCable(const std::string& subnet);
  ~ImpairedCable();
  ImpairedCable(const ImpairedCable&) = delete;
  ImpairedCable& operator=(const ImpairedCable&) = delete;

  const std::string& localAddress() const { return localAddress_; }
  const std::string& phoneAddress() const { return phoneAddress_; }
  const std::string& phoneNamespace() const { return phoneNamespace_; }
  // The argument vector that runs argv in the phone's namespace.
  std::vector<std::string> commandOnPhone(std::vector<std::string> argv) const;

  void setImpairment(Impairment impairment);
  // Drops every packet from now on, both ways (the phone walked out of the network).
  void cut();
  // Carries packets again (the phone came back).
  void restore();
  // Frames carried and dropped so far, both ways.
  std::uint64_t framesCarried() const { return carried_; }
  std::uint64_t framesDropped() const { return dropped_; }

 private:
  void pump();

  std::string phoneNamespace_;
  std::string localAddress_;
  std::string phoneAddress_;
  int localFd_ = -1;
  int phoneFd_ = -1;
  int wakeFd_ = -1;
  std::mutex mutex_;
  Impairment impairment_;
  bool cut_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> carried_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::thread thread_;
};

}  // namespace tessaron::testing
