// When a connected peer counts as gone: nothing heard for the silence limit, and back as soon as
// anything arrives.
#include "liveness_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace tessaron::webrtc {
namespace {

using namespace std::chrono_literals;
using Change = SilenceDetector::Change;

// Drives SilenceDetector with made-up clock times and running packet counts, so nothing here
// sleeps. start() fixes the first count and time, then observe() is called in time order, and both
// the change it returns and silent() are checked after each call. A Reading is one such step, with
// `at` measured from start().
struct Reading {
  std::chrono::milliseconds at;
  std::uint64_t packets;
  Change expected;
  bool silent;
};

TEST(SilenceDetector, SilenceIsReportedOnceAtTheLimitAndEndsWithTheNextPacket) {
  // The limit runs from the reading that first showed a new count: 12 appears at 5250 ms, so 8249
  // ms is still in time and 8250 ms is silent.
  const Reading readings[] = {
      {250ms, 10, Change::kNone, false},        {2999ms, 10, Change::kNone, false},
      {3000ms, 10, Change::kWentSilent, true},  {4000ms, 10, Change::kNone, true},
      {5000ms, 11, Change::kHeardAgain, false}, {5250ms, 12, Change::kNone, false},
      {8249ms, 12, Change::kNone, false},       {8250ms, 12, Change::kWentSilent, true},
  };
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  SilenceDetector detector(3000ms);
  detector.start(10, start);
  for (const auto& r : readings) {
    EXPECT_EQ(detector.observe(r.packets, start + r.at), r.expected) << r.at.count() << " ms";
    EXPECT_EQ(detector.silent(), r.silent) << r.at.count() << " ms";
  }
}

TEST(SilenceDetector, EveryPacketPutsTheLimitOff) {
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  SilenceDetector detector(3000ms);
  detector.start(0, start);
  // The minute is twenty limits long, but no gap between new counts exceeds one second.
  for (int second = 1; second <= 60; ++second) {
    ASSERT_EQ(detector.observe(static_cast<std::uint64_t>(second), start + std::chrono::seconds(second)),
              Change::kNone);
  }
  EXPECT_FALSE(detector.silent());
}

}  // namespace
}  // namespace tessaron::webrtc
