#include "tessaron/platform/permission_service.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tessaron/testing/async_test.h"
#include "tessaron/testing/scratch_directory.h"

namespace {

using tessaron::Permission;
using tessaron::PermissionService;
using tessaron::PermissionStatus;
using tessaron::testing::await;

class PermissionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    options_.videoDeviceDirectory = root_ + "/dev";
    options_.soundDeviceDirectory = root_ + "/snd";
    options_.runtimeDirectory = root_ + "/run";
    g_mkdir(options_.videoDeviceDirectory.c_str(), 0700);
    g_mkdir(options_.soundDeviceDirectory.c_str(), 0700);
    g_mkdir(options_.runtimeDirectory.c_str(), 0700);
  }
  void device(const std::string& path, int mode) {
    ASSERT_TRUE(g_file_set_contents(path.c_str(), "", 0, nullptr));
    ASSERT_EQ(g_chmod(path.c_str(), mode), 0);
  }
  // Builds a new service for each question, so files or options changed between two calls count in
  // the next answer.
  PermissionStatus ask(Permission p) { return await(PermissionService(options_).request(p)); }

  tessaron::testing::ScratchDirectory scratch_{"permissions"};
  std::string root_;
  PermissionService::Options options_;
};

TEST_F(PermissionServiceTest, WithoutDevicesNothingIsRefused) {
  device(options_.videoDeviceDirectory + "/null", 0000);  // not a camera
  EXPECT_EQ(ask(Permission::camera), PermissionStatus::granted);
  EXPECT_EQ(ask(Permission::microphone), PermissionStatus::granted);
}

TEST_F(PermissionServiceTest, AnOpenableCameraIsGranted) {
  // The first camera cannot be opened by an ordinary user and the second can, so one closed device
  // must not settle the answer.
  device(options_.videoDeviceDirectory + "/video0", 0000);
  device(options_.videoDeviceDirectory + "/video1", 0600);
  EXPECT_EQ(ask(Permission::camera), PermissionStatus::granted);
}

TEST_F(PermissionServiceTest, DevicesClosedForLackOfRightsAreRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens any device file";
  device(options_.videoDeviceDirectory + "/video0", 0000);
  device(options_.soundDeviceDirectory + "/pcmC0D0c", 0000);
  device(options_.soundDeviceDirectory + "/pcmC0D0p", 0600);  // playback only
  EXPECT_EQ(ask(Permission::camera), PermissionStatus::denied);
  EXPECT_EQ(ask(Permission::microphone), PermissionStatus::denied);
  // A sound server hands out the microphone instead.
  g_mkdir((options_.runtimeDirectory + "/pulse").c_str(), 0700);
  // The capture device stays closed here; the socket path alone turns the refusal into a grant.
  device(options_.runtimeDirectory + "/pulse/native", 0600);
  EXPECT_EQ(ask(Permission::microphone), PermissionStatus::granted);
}

TEST_F(PermissionServiceTest, OpeningSettingsWithoutAnySettingsProgramIsQuiet) {
  // Covers a program that cannot be found and an empty command line: both must lead to false, not
  // to an exception.
  options_.settingsCommands = {{"tessaron-no-such-settings-program"}, {}};
  EXPECT_FALSE(await(PermissionService(options_).openAppSettings()));
  options_.settingsCommands = {{"true"}};
  EXPECT_TRUE(await(PermissionService(options_).openAppSettings()));
}

}  // namespace
