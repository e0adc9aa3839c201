/*
 * Checks that the probe reports under 100 ms while the loop idles for 50 ms, and at least 110 ms
 * once an idle callback has slept for 120 ms.
 */
#include "tessaron/testing/main_loop_stall_probe.h"

#include <gtest/gtest.h>

#include "tessaron/testing/async_test.h"

namespace tessaron::testing {
namespace {

TEST(MainLoopStallProbe, SeesTheLoopBlockedAndNotTheLoopIdling) {
  MainLoopStallProbe probe;
  runFor(std::chrono::milliseconds(50));
  const double idle = probe.longestMs();
  g_idle_add_once([](gpointer) { g_usleep(120 * 1000); }, nullptr);
  runFor(std::chrono::milliseconds(200));
  EXPECT_LT(idle, 100.0);
  EXPECT_GE(probe.longestMs(), 110.0);
}

}  // namespace
}  // namespace tessaron::testing
