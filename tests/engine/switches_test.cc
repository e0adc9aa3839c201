/*
 * Reads engine switches from numbered environment variables, as many as the count variable states,
 * each split at its equals sign into name and value.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "tessaron/engine/switches.h"

TEST(EngineSwitchesTest, ReadsTheCountedSwitchesOnly) {
  g_setenv("TESSARON_ENGINE_SWITCHES", "2", TRUE);
  g_setenv("TESSARON_ENGINE_SWITCH_1", "disable-gpu-video-renderer", TRUE);
  g_setenv("TESSARON_ENGINE_SWITCH_2", "fake-camera=1280x720@30", TRUE);
  // Set but past the count of 2, so it must be left out.
  g_setenv("TESSARON_ENGINE_SWITCH_3", "ignored", TRUE);
  auto switches = tessaron::engine::EngineSwitches::fromEnvironment();
  EXPECT_TRUE(switches.has(tessaron::engine::kDisableGpuVideoRendererSwitch));
  EXPECT_EQ(switches.value("fake-camera"), "1280x720@30");
  EXPECT_FALSE(switches.has("ignored"));
  g_unsetenv("TESSARON_ENGINE_SWITCHES");
  // Without the count, switch variables still set yield nothing.
  EXPECT_FALSE(tessaron::engine::EngineSwitches::fromEnvironment().has("fake-camera"));
}
