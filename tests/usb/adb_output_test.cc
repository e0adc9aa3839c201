/*
 * Checks three functions that read adb's text output, without running adb. parseDeviceList turns a
 * listing into the phones that are ready and name a model, diagnoseEmptyDeviceList gives the
 * reason a listing holds no such phone, and firstLine cuts one path out of a longer answer. The
 * first two are driven by tables: a row carries the raw text and the expected result, and one test
 * body compares them. A new adb wording is therefore covered by adding a row.
 */
#include "data/adb/adb_output.h"

#include <gtest/gtest.h>

namespace tessaron::adb {
namespace {

// Listings as adb prints them on real machines: its header, padded serials, CR LF line ends, the
// daemon's start-up notes, phones in every state, and blank lines.
constexpr const char* kHeaderOnly = "List of devices attached\r\n\r\n";
// This one has bare LF line ends and two notes before the header, so a parser can't rely on the
// header being the first line.
constexpr const char* kDaemonStartingThenPhone =
    "* daemon not running; starting now at tcp:5037\n"
    "* daemon started successfully\n"
    "List of devices attached\n"
    "R58M40ABCDE            device usb:1-4 product:beyond1ltexx model:SM_G973F device:beyond1 transport_id:3\n"
    "\n";
// Six entries, three of them ready. The blank line in the middle must not end the listing, and the
// emulator's serial is followed by a tab instead of padding spaces.
constexpr const char* kMixedStates =
    "List of devices attached\r\n"
    "0A1B2C3D4E5F           device usb:1-2 product:cheetah model:Pixel_7_Pro device:cheetah transport_id:1\r\n"
    "R58M40ABCDE            unauthorized usb:1-4 transport_id:5\r\n"
    "ZX1G22ABCD             offline usb:2-1 transport_id:6\r\n"
    "9A211FFAZ00            no permissions (missing udev rules? user is in the plugdev group); see "
    "[http://developer.android.com/tools/device.html] usb:1-3 transport_id:7\r\n"
    "\r\n"
    "192.168.1.23:5555      device product:oriole model:Pixel_6 device:oriole transport_id:8\r\n"
    "emulator-5554\tdevice product:sdk_gphone64_x86_64 model:sdk_gphone64_x86_64 device:emu64xa transport_id:9\r\n"
    "\r\n";

// The name becomes the last part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
struct Listing {
  std::string name;
  std::string output;
  std::vector<UsbDevice> devices;
};

class DeviceListTest : public ::testing::TestWithParam<Listing> {};

// Comparing whole vectors also checks the order and the number of phones, so an extra entry fails
// as well as a missing one.
TEST_P(DeviceListTest, GivesTheReadyPhonesWithAModelInOrder) {
  EXPECT_EQ(parseDeviceList(GetParam().output), GetParam().devices);
}

// "List device model:X" gives a phone called List: the real header is dropped because its second
// word is "of", not because of its first. The state must match as a whole word, so "devices"
// doesn't count as "device".
INSTANTIATE_TEST_SUITE_P(
    Listings, DeviceListTest,
    ::testing::Values(Listing{"HeaderOnly", kHeaderOnly, {}}, Listing{"Nothing", "", {}},
                      Listing{"DaemonStartingThenPhone", kDaemonStartingThenPhone, {{"R58M40ABCDE", "SM_G973F"}}},
                      Listing{"MixedStates",
                              kMixedStates,
                              {{"0A1B2C3D4E5F", "Pixel_7_Pro"},
                               {"192.168.1.23:5555", "Pixel_6"},
                               {"emulator-5554", "sdk_gphone64_x86_64"}}},
                      Listing{
                          "NoModelField", "List of devices attached\r\nR58M40ABCDE            device usb:1-4\r\n", {}},
                      Listing{"StateWithoutFields", "R58M40ABCDE device\n", {}},
                      Listing{"EmptyModel", "R58M40ABCDE device usb:1-4 model: device:x\n", {}},
                      Listing{"StateIsAPrefix", "R58M40ABCDE devices usb:1-4 model:X\n", {}},
                      // "model:" counts where a word starts, also right after a separator, and the last one wins.
                      Listing{"ModelAfterSeparator", "S device product:model:Inner\n", {{"S", "Inner"}}},
                      Listing{"ModelInsideAWord", "S device supermodel:X\n", {}},
                      Listing{"LastModelWins", "S device model:First model:Second\n", {{"S", "Second"}}},
                      Listing{"LeadingAndTrailingBlanks", "  \t S device model:M \t \r\n", {{"S", "M"}}},
                      Listing{"HeaderIsNoPhone", "List device model:X\n", {{"List", "X"}}},
                      Listing{"DaemonNoteIsNoPhone", "* daemon started successfully *\n", {}}),
    [](const auto& info) { return info.param.name; });

// An empty optional stands for a listing that shows none of the known problems, such as a bare
// header.
struct Diagnosis {
  std::string name;
  std::string out;
  std::string err;
  std::optional<DeviceListProblem> problem;
};

class DiagnosisTest : public ::testing::TestWithParam<Diagnosis> {};

// The rank is unauthorized, then noPermissions, then offline, whatever the line order:
// "UNAUTHORIZED" wins from the third line, and in capitals. Standard error counts too, so "no
// permissions" there beats "offline" on standard output.
TEST_P(DiagnosisTest, NamesTheFirstProblemThatApplies) {
  EXPECT_EQ(diagnoseEmptyDeviceList(GetParam().out, GetParam().err), GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiagnosisTest,
    ::testing::Values(
        Diagnosis{"Nothing", kHeaderOnly, "", std::nullopt},
        Diagnosis{"Unauthorized", "List of devices attached\r\nR58 unauthorized usb:1-4\r\n", "",
                  DeviceListProblem::unauthorized},
        Diagnosis{"NoPermissions", "R58 no permissions (user in plugdev group); see [http://x]\n", "",
                  DeviceListProblem::noPermissions},
        Diagnosis{"PermissionDeniedOnStandardError", kHeaderOnly,
                  "adb: insufficient permissions for device: Permission denied\n", DeviceListProblem::noPermissions},
        Diagnosis{"Offline", "R58 offline usb:1-4\n", "", DeviceListProblem::offline},
        Diagnosis{"UnauthorizedBeatsTheOthers", "A offline\nB no permissions\nC UNAUTHORIZED\n", "",
                  DeviceListProblem::unauthorized},
        Diagnosis{"PermissionsBeatOffline", "A offline\n", "no permissions", DeviceListProblem::noPermissions}),
    [](const auto& info) { return info.param.name; });

TEST(AdbOutput, FirstLineOfTheTrimmedOutput) {
  EXPECT_EQ(firstLine("/usr/bin/adb\n"), "/usr/bin/adb");
  // Trimming has to come before cutting, otherwise the leading line break would make the first
  // line empty.
  EXPECT_EQ(firstLine("\n  /opt/sdk/adb\r\n/usr/bin/adb\n"), "/opt/sdk/adb");
  // A lone CR ends a line too.
  EXPECT_EQ(firstLine("/usr/bin/adb\r/other"), "/usr/bin/adb");
  EXPECT_EQ(firstLine(" \r\n\t"), "");
  EXPECT_EQ(firstLine(""), "");
}

}  // namespace
}  // namespace tessaron::adb
