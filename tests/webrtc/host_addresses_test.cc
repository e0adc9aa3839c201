// When ICE may start gathering: only once an interface is up with its link running and carries an
// address other than loopback and link-local.
#include "host_addresses.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tessaron/testing/async_test.h"

namespace tessaron::webrtc {
namespace {

using namespace std::chrono_literals;

struct UsableCase {
  const char* name;
  std::vector<InterfaceAddress> addresses;
  bool usable;
};

class UsableHostAddressTest : public ::testing::TestWithParam<UsableCase> {};

TEST_P(UsableHostAddressTest, Decides) { EXPECT_EQ(hasUsableHostAddress(GetParam().addresses), GetParam().usable); }

INSTANTIATE_TEST_SUITE_P(
    Cases, UsableHostAddressTest,
    ::testing::Values(
        UsableCase{"Nothing", {}, false},
        UsableCase{"LoopbackOnly", {{"lo", "127.0.0.1", true, true}, {"lo", "::1", true, true}}, false},
        UsableCase{"LinkNotRunningYet", {{"wlan0", "192.168.1.20", true, false}}, false},
        UsableCase{"InterfaceDown", {{"wlan0", "192.168.1.20", false, false}}, false},
        UsableCase{"LinkLocalOnly", {{"eth0", "169.254.3.4", true, true}, {"eth0", "fe80::1", true, true}}, false},
        UsableCase{"RunningLan", {{"lo", "127.0.0.1", true, true}, {"wlan0", "192.168.1.20", true, true}}, true},
        UsableCase{"RunningGlobalIpv6", {{"eth0", "2001:db8::5", true, true}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UntilUsableHostAddress, CompletesAtTheFirstCheckThatFindsOne) {
  int checks = 0;
  auto lister = [&checks] {
    ++checks;
    // The address is there from the start but its link reports running only from the third call,
    // so checks one and two must fail on that flag alone.
    return std::vector<InterfaceAddress>{{"wlan0", "192.168.1.20", true, checks >= 3}};
  };
  const auto started = std::chrono::steady_clock::now();
  testing::await(untilUsableHostAddress(lister, 10ms, 5s));
  // Exactly three calls: no check is skipped, and none follows the successful one.
  EXPECT_EQ(checks, 3);
  // Finishing under the limit tells success apart from giving up, which also completes the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(UntilUsableHostAddress, GivesUpAtTheLimitSoGatheringStillStarts) {
  int checks = 0;
  auto lister = [&checks] {
    ++checks;
    return std::vector<InterfaceAddress>{};
  };
  const auto started = std::chrono::steady_clock::now();
  // With no address ever listed, the wait must still complete normally; an exception here would
  // fail the test.
  testing::await(untilUsableHostAddress(lister, 10ms, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  // Ten checks would fit in 100 ms at best, but a loaded machine may manage fewer, so this only
  // asks for repeated polling.
  EXPECT_GT(checks, 1);
}

TEST(ListInterfaceAddresses, ReportsLoopbackAsUpAndRunning) {
  bool sawLoopback = false;
  for (const auto& entry : listInterfaceAddresses()) {
    if (entry.address == "127.0.0.1") sawLoopback = entry.up && entry.running;
  }
  EXPECT_TRUE(sawLoopback);
}

}  // namespace
}  // namespace tessaron::webrtc
