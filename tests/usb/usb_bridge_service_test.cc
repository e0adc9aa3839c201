// UsbBridgeService against a fake adb that records its arguments and prints real adb outputs.
#include <glib.h>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "data/services/usb_bridge_service.h"
#include "tessaron/engine/method_channel.h"
#include "tessaron/platform/errors.h"
#include "tessaron/testing/async_test.h"

namespace {

using namespace std::chrono_literals;
using tessaron::AdbSearchPaths;
using tessaron::Future;
using tessaron::LinkTransport;
using tessaron::PairingInfo;
using tessaron::UsbBridgeException;
using tessaron::UsbBridgeService;
using tessaron::UsbDevice;
using tessaron::engine::ChannelRegistry;
using tessaron::engine::ChannelSide;
using tessaron::engine::MethodCall;
using tessaron::engine::MethodChannel;
using tessaron::engine::Value;
using tessaron::engine::ValueMap;
using tessaron::testing::await;
using ::testing::ElementsAre;

// adb devices -l as real adb prints it: a header, one line per device, an empty line, CRLF.
constexpr const char* kOnePhone =
    "List of devices attached\r\n"
    "R58M40ABCDE            device usb:1-4 product:beyond1ltexx model:SM_G973F device:beyond1 transport_id:3\r\n"
    "\r\n";
// The phone with the Samsung-style model comes second and is written in lower case, so picking it
// can't be explained by its position or by a case-sensitive comparison.
constexpr const char* kTwoPhones =
    "List of devices attached\r\n"
    "0A1B2C3D4E5F           device usb:1-2 product:cheetah model:Pixel_7_Pro device:cheetah transport_id:1\r\n"
    "ZY22H3ABCD             device usb:1-3 product:a52q model:sm_a525f device:a52q transport_id:2\r\n"
    "\r\n";
// Neither model contains "SM_", in either case, which leaves the order of the listing to decide.
constexpr const char* kTwoPlainPhones =
    "List of devices attached\r\n"
    "0A1B2C3D4E5F           device usb:1-2 product:cheetah model:Pixel_7_Pro device:cheetah transport_id:1\r\n"
    "98231FFAZ006XY         device usb:1-3 product:oriole model:Pixel_6 device:oriole transport_id:2\r\n"
    "\r\n";
constexpr const char* kUnauthorized =
    "List of devices attached\r\n"
    "R58M40ABCDE            unauthorized usb:1-4 transport_id:5\r\n"
    "\r\n";
// The state here is two words followed by a long hint, so it can't be read as one word after the
// serial.
constexpr const char* kNoPermissions =
    "List of devices attached\r\n"
    "R58M40ABCDE            no permissions (missing udev rules? user is in the plugdev group); see "
    "[http://developer.android.com/tools/device.html] usb:1-4 transport_id:6\r\n"
    "\r\n";
constexpr const char* kOffline =
    "List of devices attached\r\n"
    "R58M40ABCDE            offline usb:1-4 transport_id:7\r\n"
    "\r\n";
constexpr const char* kEmpty = "List of devices attached\r\n\r\n";
// Has no header of its own, because the tests put it in front of a complete listing.
constexpr const char* kDaemonStarting =
    "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n";

// Each run logs a "start" line with the program path and arguments, joined by the 0x1F character
// so that spaces inside an argument don't split it, and an "end" line once it has replied. The
// first matching pattern sets the key, so "reverse --remove" must stand before "reverse". A run
// told to die kills itself after "start" and leaves no "end". Helpers are called as /bin/cat and
// /bin/sleep because the tests' PATH doesn't contain them. The $dir text is a placeholder that
// installAdb replaces.
constexpr const char* kFakeAdb = R"SH(#!/bin/sh
line="start$(printf '\037%s' "$0" "$@")"
printf '%s\n' "$line" >> "$dir/../calls.log"
case " $* " in
  " devices -l ") key=devices ;;
  *" forward --remove "*) key=forward ;;
  *" reverse --remove "*) key=reverse-remove ;;
  *" reverse "*) key=reverse ;;
  *" am start "*) key=launch ;;
  *" am broadcast "*) key=broadcast ;;
  *) key=other ;;
esac
out="$dir/../replies"
[ -f "$out/delay" ] && /bin/sleep "$(/bin/cat "$out/delay")"
[ -f "$out/$key.dies" ] && kill -KILL $$
[ -f "$out/$key.out" ] && /bin/cat "$out/$key.out"
[ -f "$out/$key.err" ] && /bin/cat "$out/$key.err" >&2
printf 'end\n' >> "$dir/../calls.log"
if [ -f "$out/$key.code" ]; then exit "$(/bin/cat "$out/$key.code")"; fi
exit 0
)SH";

// Replaces the whole file, so a later reply for the same key takes over. The directory must exist
// already, as a stream doesn't create one.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A file that doesn't exist reads as empty text, which is why calls() gives an empty list before
// the first adb run.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the real service between two fakes: shell scripts in a temporary directory stand for adb,
// and native_ stands for the platform side on the same channel registry. Tests set up replies
// first, then drive the service, then compare the adb log and nativeCalls_ with what they expect.
class UsbBridgeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GLib allocates this string, so it is copied into root_ and then freed.
    char* dir = g_dir_make_tmp("usb-bridge-XXXXXX", nullptr);
    root_ = dir;
    g_free(dir);
    g_mkdir_with_parents((root_ + "/replies").c_str(), 0755);
    g_mkdir_with_parents((root_ + "/app/bin").c_str(), 0755);
    g_mkdir_with_parents((root_ + "/snap").c_str(), 0755);
    g_mkdir_with_parents((root_ + "/system").c_str(), 0755);
    g_mkdir_with_parents((root_ + "/path").c_str(), 0755);
    paths_.executableDirectory = [this] { return std::optional<std::string>(root_ + "/app/bin"); };
    // Reads snap_ when the service asks, not now, so a test can still set it after SetUp.
    paths_.snapDirectory = [this] { return snap_; };
    // Stand in for the system-wide places, so that a real adb in them is not looked at.
    paths_.systemPrograms = {root_ + "/system/usr-bin-adb", root_ + "/system/usr-local-bin-adb"};
    // Given as an absolute path because PATH is about to lose /usr/bin. The which program still
    // searches the changed PATH, where a fake may be waiting.
    paths_.whichProgram = "/usr/bin/which";
    // Copied into a string before the change, since the pointer from g_getenv may not outlive
    // g_setenv. An unset PATH is kept as empty, as a string can't be built from a null pointer.
    savedPath_ = g_getenv("PATH") ? g_getenv("PATH") : "";
    // Only the test's own directory, so that an adb installed on the machine is never found.
    g_setenv("PATH", (root_ + "/path").c_str(), TRUE);
    // Plays the platform side: it records the call and answers with an empty value.
    native_.setMethodCallHandler([this](const MethodCall& call) {
      nativeCalls_.push_back(call);
      // Counting the logged adb runs at this moment lets a test tell which adb steps came before
      // the native call and which after.
      callsWhenNativeWasCalled_ = calls().size();
      // The call has been recorded by now, so a refused start also shows up in nativeCalls_.
      if (call.method == "startReceiver" && failNativeStart_) {
        throw tessaron::PlatformException("busy", "The port is busy.");
      }
      return Future<Value>::value(Value());
    });
  }

  void TearDown() override {
    // The environment belongs to the whole process, so without this the next test would save this
    // test's directory as the original PATH.
    g_setenv("PATH", savedPath_.c_str(), TRUE);
    // An absolute path is needed because g_spawn_sync doesn't search PATH without the flag for it.
    // The casts are there because its argv parameter takes non-const strings.
    gchar* argv[] = {const_cast<gchar*>("/bin/rm"), const_cast<gchar*>("-rf"), const_cast<gchar*>(root_.c_str()),
                     nullptr};
    g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Puts a fake adb at the path (a directory inside root_ or a full program path).
  std::string installAdb(const std::string& path) {
    gchar* parent = g_path_get_dirname(path.c_str());
    // The search places lie several levels deep, and writeFile can't create the missing
    // directories.
    g_mkdir_with_parents(parent, 0755);
    g_free(parent);
    // Fakes sit at different depths, so each one writes to the test's log through absolute paths.
    std::string script = kFakeAdb;
    auto replace = [&](const std::string& from, const std::string& to) {
      // The search goes on behind the inserted text, so a replacement that contained the searched
      // text wouldn't loop forever.
      for (auto at = script.find(from); at != std::string::npos; at = script.find(from, at + to.size())) {
        script.replace(at, from.size(), to);
      }
    };
    // This path occurs twice in the script, for "start" and for "end", so replacing just the first
    // would lose the end marks.
    replace("$dir/../calls.log", root_ + "/calls.log");
    replace("$dir/../replies", root_ + "/replies");
    writeFile(path, script);
    // A file written through a stream has no execute permission, and without it the fake could not
    // be started.
    g_chmod(path.c_str(), 0755);
    return path;
  }
  // Enough for tests that don't care where adb is found: the first of the two system places.
  std::string defaultAdb() { return installAdb(root_ + "/system/usr-bin-adb"); }

 public:
  // What the fake prints and returns for one kind of run.
  // The next runs with this key are killed in the middle.
  void dies(const std::string& key) { writeFile(root_ + "/replies/" + key + ".dies", ""); }
  // The script looks for the marker file on each run, so removing it takes effect from the next
  // run.
  void survives(const std::string& key) { g_unlink((root_ + "/replies/" + key + ".dies").c_str()); }

  // The key is one that the script derives from its arguments: devices, forward, reverse,
  // reverse-remove, launch, broadcast or other. A key without files prints nothing and exits with
  // 0. The output and the exit code are written on each call, the error text just when it isn't
  // empty.
  void reply(const std::string& key, const std::string& out, const std::string& err = {}, int code = 0) {
    writeFile(root_ + "/replies/" + key + ".out", out);
    if (!err.empty()) writeFile(root_ + "/replies/" + key + ".err", err);
    writeFile(root_ + "/replies/" + key + ".code", std::to_string(code));
  }

 protected:
  // Each run: the program path, then its arguments.
  std::vector<std::vector<std::string>> calls() const {
    // The log is read afresh on each call, so the result is a snapshot: a test that keeps it in a
    // variable must call again to see later runs.
    std::vector<std::vector<std::string>> result;
    std::istringstream log(readFile(root_ + "/calls.log"));
    std::string line;
    while (std::getline(log, line)) {
      // Skips the "end" lines, so a run that was killed in the middle still counts as a run.
      if (line.rfind("start\x1f", 0) != 0) continue;
      std::vector<std::string> parts;
      // Six is the length of "start" plus one separator. With | for the separator,
      // "start|/r/adb|devices|-l" gives "/r/adb", "devices" and "-l".
      std::size_t at = 6;
      while (true) {
        std::size_t next = line.find('\x1f', at);
        // The last part has no separator behind it and runs to the end of the line. Empty
        // arguments are kept as empty strings, so positions stay right.
        parts.push_back(line.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + 1;
      }
      result.push_back(parts);
    }
    return result;
  }
  // The raw log: "start…" and "end" lines in the order they were written.
  std::vector<std::string> logMarks() const {
    std::vector<std::string> marks;
    std::istringstream log(readFile(root_ + "/calls.log"));
    std::string line;
    while (std::getline(log, line)) marks.push_back(line == "end" ? "end" : "start");
    return marks;
  }

  // Drops the program path, which differs from one test directory to the next. The call must hold
  // at least that path, as the entries from calls() do.
  static std::vector<std::string> arguments(const std::vector<std::string>& call) {
    return std::vector<std::string>(call.begin() + 1, call.end());
  }

  // The port and the token come back in the expected native arguments, tunnels and links, so
  // changing them here means changing those too.
  PairingInfo usbPairing(std::optional<std::string> quality = "1080p30") {
    return PairingInfo{"127.0.0.1", 27383, "abcdefghijklmnopqrstuvwx", LinkTransport::usb, quality};
  }

  // Built on first use, so a test can still change paths_ before that. Later calls give the same
  // object, which matters where the test depends on what the service remembers, such as the adb it
  // found or the connected phone.
  UsbBridgeService& service() {
    if (!service_) service_ = std::make_unique<UsbBridgeService>(channels_, paths_);
    return *service_;
  }

  // The bridge with the camera page's door for the cable, on a port the system picks.
  UsbBridgeService& serviceWithCameraPage() {
    // Has to be the first to build the service: after a call to service() this returns that one,
    // without a door.
    if (!service_) {
      service_ = std::make_unique<UsbBridgeService>(
          channels_, paths_, std::make_unique<tessaron::CableCameraPageDoor>(tessaron::CameraPageFiles(), 0));
    }
    return *service_;
  }

  // Gives the sentence a user would see. Other exception types pass through and fail the test, and
  // a success gives a text that differs from the expected sentences, so a missing failure is
  // noticed.
  template <class T>
  std::string failureOf(const Future<T>& future) {
    try {
      await(future);
    } catch (const UsbBridgeException& e) {
      return e.message();
    }
    return "<no UsbBridgeException>";
  }

  std::string root_;
  std::string savedPath_;
  std::optional<std::string> snap_;
  AdbSearchPaths paths_;
  ChannelRegistry channels_;
  // Uses the service's channel name with the opposite side, so calls travel both ways inside the
  // process: the service's calls reach the handler from SetUp, and invokeMethod here reaches the
  // service.
  MethodChannel native_{UsbBridgeService::kChannelName, ChannelSide::native, channels_};
  std::vector<MethodCall> nativeCalls_;
  // How many adb runs the log held at the latest native call.
  std::size_t callsWhenNativeWasCalled_ = 0;
  bool failNativeStart_ = false;
  // Declared last and so destroyed first, while the channels it was built with still exist.
  std::unique_ptr<UsbBridgeService> service_;
};

// --- Finding adb ---

struct SearchCase {
  const char* name;
  // Where fakes are placed (relative to the test root), in search order; the first one must win.
  std::vector<std::string> placed;
  // Says whether the snap directory is reported at all. Without it, snap_ stays empty and that
  // place is not part of the search.
  bool withSnap;
};

// Takes the parameter through WithParamInterface, because TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class UsbBridgeSearchTest : public UsbBridgeServiceTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(UsbBridgeSearchTest, FindsTheFirstAdbInSearchOrder) {
  if (GetParam().withSnap) snap_ = root_ + "/snap";
  // All the fakes are there at once, so the test shows which one wins and not just that one is
  // found.
  for (const auto& place : GetParam().placed) installAdb(root_ + "/" + place);
  reply("devices", kOnePhone);
  await(service().listDevices());
  // One logged run means that the search doesn't try candidates out by starting them.
  ASSERT_EQ(calls().size(), 1U);
  // Each fake logs its own path first, which tells the otherwise identical scripts apart.
  EXPECT_EQ(calls()[0][0], root_ + "/" + GetParam().placed.front());
}

// The rows walk down the search order: each leaves out the winner of the row before, so the next
// place moves to the front. The executable directory is app/bin, which makes app its parent.
INSTANTIATE_TEST_SUITE_P(
    Order, UsbBridgeSearchTest,
    ::testing::Values(
        SearchCase{"ExecutableDirectory",
                   {"app/bin/lib/platform-tools/adb", "app/lib/platform-tools/adb", "snap/lib/platform-tools/adb",
                    "system/usr-bin-adb", "system/usr-local-bin-adb", "path/adb"},
                   true},
        SearchCase{"ItsParent",
                   {"app/lib/platform-tools/adb", "snap/lib/platform-tools/adb", "system/usr-bin-adb", "path/adb"},
                   true},
        SearchCase{"Snap", {"snap/lib/platform-tools/adb", "system/usr-bin-adb", "path/adb"}, true},
        SearchCase{"UsrBin", {"system/usr-bin-adb", "system/usr-local-bin-adb", "path/adb"}, false},
        SearchCase{"UsrLocalBin", {"system/usr-local-bin-adb", "path/adb"}, false},
        SearchCase{"Which", {"path/adb"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The fake in PATH is the last resort, so it runs just when both the empty snap directory and the
// directory named adb have been passed over. With mode 0755 that directory would satisfy a check
// for existence or execute permission; a check for a regular file is what rules it out.
TEST_F(UsbBridgeServiceTest, SnapIsIgnoredWhenEmptyAndDirectoriesAreNotProgramFiles) {
  snap_ = "";
  g_mkdir_with_parents((root_ + "/app/bin/lib/platform-tools/adb").c_str(), 0755);  // a directory, not a file
  installAdb(root_ + "/path/adb");
  reply("devices", kOnePhone);
  await(service().listDevices());
  EXPECT_EQ(calls().at(0)[0], root_ + "/path/adb");
}

// The search ends with which looking through an empty directory. The sentence must come from the
// service itself, as there is no adb that could have reported anything.
TEST_F(UsbBridgeServiceTest, NoAdbAnywhereIsExplained) {
  EXPECT_EQ(failureOf(service().listDevices()), UsbBridgeService::kNoPlatformTools);
  EXPECT_TRUE(calls().empty());
}

TEST_F(UsbBridgeServiceTest, FoundAdbIsRememberedEvenAfterItDisappears) {
  std::string adb = defaultAdb();
  reply("devices", kOnePhone);
  await(service().listDevices());
  // A working fake that a new search would find. The call below must fail all the same, which
  // proves that the service didn't search again.
  installAdb(root_ + "/path/adb");
  g_unlink(adb.c_str());
  // Still the remembered program, which now cannot start: a start failure, not a bridge error.
  EXPECT_THROW(await(service().listDevices()), tessaron::ProcessStartException);
}

// --- Listing phones ---

struct ListCase {
  // An empty failure means that the listing must succeed and give these devices. Otherwise just
  // the failure sentence is compared, and devices is left empty.
  const char* name;
  std::string out;
  std::string err;
  int code;
  std::vector<UsbDevice> devices;
  std::string failure;
};

class UsbBridgeListTest : public UsbBridgeServiceTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(UsbBridgeListTest, ParsesTheListingOrExplainsIt) {
  defaultAdb();
  const auto& c = GetParam();
  reply("devices", c.out, c.err, c.code);
  auto future = service().listDevices();
  if (c.failure.empty()) {
    EXPECT_EQ(await(future), c.devices);
  } else {
    EXPECT_EQ(failureOf(future), c.failure);
  }
  // A failed or empty listing is not tried a second time, and the diagnosis uses the output
  // already at hand.
  ASSERT_EQ(calls().size(), 1U);
  EXPECT_THAT(arguments(calls()[0]), ElementsAre("devices", "-l"));
}

// A ready phone without a model gives an empty list and no failure, since none of the known
// problems applies. In the row with a phone beside an offline one, substr cuts off the last CR LF,
// which is the blank line, so that the offline entry directly follows the phone; the offline state
// is not reported because a usable phone was found. When the listing itself fails, adb's error
// text follows the prefix with its line break intact.
INSTANTIATE_TEST_SUITE_P(
    Listings, UsbBridgeListTest,
    ::testing::Values(
        ListCase{"OnePhone", kOnePhone, "", 0, {{"R58M40ABCDE", "SM_G973F"}}, ""},
        ListCase{
            "TwoPhonesInOrder", kTwoPhones, "", 0, {{"0A1B2C3D4E5F", "Pixel_7_Pro"}, {"ZY22H3ABCD", "sm_a525f"}}, ""},
        ListCase{
            "DaemonStartingFirst", std::string(kDaemonStarting) + kOnePhone, "", 0, {{"R58M40ABCDE", "SM_G973F"}}, ""},
        ListCase{
            "NoModelField", "List of devices attached\r\nR58M40ABCDE            device usb:1-4\r\n\r\n", "", 0, {}, ""},
        ListCase{"Empty", kEmpty, "", 0, {}, ""},
        ListCase{"Unauthorized", kUnauthorized, "", 0, {}, UsbBridgeService::kUnauthorized},
        ListCase{"NoPermissions", kNoPermissions, "", 0, {}, UsbBridgeService::kNoPermissions},
        ListCase{"PermissionDeniedOnStandardError",
                 kEmpty,
                 "adb: insufficient permissions for device: Permission denied\n",
                 0,
                 {},
                 UsbBridgeService::kNoPermissions},
        ListCase{"Offline", kOffline, "", 0, {}, UsbBridgeService::kOffline},
        ListCase{"UnauthorizedBeatsOffline",
                 "List of devices attached\r\nA offline usb:1\r\nB unauthorized usb:2\r\n\r\n",
                 "",
                 0,
                 {},
                 UsbBridgeService::kUnauthorized},
        ListCase{"AuthorizedPhoneBesideAnOfflineOne",
                 std::string(kOnePhone).substr(0, std::string(kOnePhone).size() - 2) +
                     "emulator-5554          offline transport_id:9\r\n\r\n",
                 "",
                 0,
                 {{"R58M40ABCDE", "SM_G973F"}},
                 ""},
        ListCase{"ListingFails",
                 "",
                 "error: cannot connect to daemon\n",
                 1,
                 {},
                 "ADB could not list connected devices: error: cannot connect to daemon\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The queue ---

TEST_F(UsbBridgeServiceTest, OperationsStartedAtOnceRunAdbOneAfterTheOtherInCallOrder) {
  defaultAdb();
  reply("devices", kOnePhone);
  // Holds each run for 0.2 seconds, long enough for runs started side by side to overlap in the
  // log.
  writeFile(root_ + "/replies/delay", "0.2");
  auto first = service().listDevices();
  auto second = service().requestSenderQuality("720p60");
  auto third = service().listDevices();
  // Waits for the last operation first: the queue works in call order, so the other two have
  // finished by then.
  await(third, 20s);
  await(second);
  await(first);
  // Two runs at the same time would show as "start", "start" before the first "end".
  EXPECT_THAT(logMarks(), ElementsAre("start", "end", "start", "end", "start", "end"));
  auto runs = calls();
  ASSERT_EQ(runs.size(), 3U);
  EXPECT_THAT(arguments(runs[0]), ElementsAre("devices", "-l"));
  // No phone is connected yet, so the command carries no "-s" with a serial. Once one is
  // connected, the broadcast names it.
  EXPECT_THAT(arguments(runs[1]), ElementsAre("shell", "am", "broadcast", "-a", "com.vantrelo.tessaron.SET_QUALITY",
                                              "--es", "quality", "720p60"));
  EXPECT_THAT(arguments(runs[2]), ElementsAre("devices", "-l"));
}

TEST_F(UsbBridgeServiceTest, AFailedRunDoesNotBlockTheQueue) {
  defaultAdb();
  reply("devices", "", "error: protocol fault\n", 1);
  writeFile(root_ + "/replies/delay", "0.1");
  auto failing = service().listDevices();
  // Queued while the failing run is still held by the delay, so it is really waiting behind the
  // failure.
  auto next = service().requestSenderQuality("1080p30");
  EXPECT_THAT(failureOf(failing), ::testing::StartsWith(UsbBridgeService::kListFailedPrefix));
  await(next, 20s);
  EXPECT_EQ(calls().size(), 2U);
}

// --- Starting the receiver ---

struct ChoiceCase {
  const char* name;
  const char* listing;
  // Empty lets the service choose a phone; a value stands for one the user picked.
  std::optional<UsbDevice> argument;
  std::string expectedSerial;
};

class UsbBridgeChoiceTest : public UsbBridgeServiceTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(UsbBridgeChoiceTest, ChoosesThePhone) {
  defaultAdb();
  reply("devices", GetParam().listing);
  UsbDevice used = await(service().startReceiver(usbPairing(), GetParam().argument));
  EXPECT_EQ(used.serial, GetParam().expectedSerial);
  EXPECT_EQ(service().connectedDevice, used);
  // Run 0 is the listing and names no phone. The later ones begin with "-s" and the serial, so the
  // serial is at index 1.
  for (std::size_t i = 1; i < calls().size(); ++i) {
    EXPECT_EQ(arguments(calls()[i])[1], GetParam().expectedSerial) << "run " << i;
  }
}

// With kTwoPhones, "sm_a525f" becomes "SM_A525F" and matches although Pixel_7_Pro is listed first.
// A phone given as the argument overrides that rule and is not checked against the listing: GONE42
// is used as it stands.
INSTANTIATE_TEST_SUITE_P(
    Choices, UsbBridgeChoiceTest,
    ::testing::Values(ChoiceCase{"ModelWithSmAfterUpperCasing", kTwoPhones, std::nullopt, "ZY22H3ABCD"},
                      ChoiceCase{"FirstWhenNoModelMatches", kTwoPlainPhones, std::nullopt, "0A1B2C3D4E5F"},
                      ChoiceCase{"ArgumentWins", kTwoPhones, UsbDevice{"0A1B2C3D4E5F", "Pixel_7_Pro"}, "0A1B2C3D4E5F"},
                      ChoiceCase{"ArgumentUsedEvenIfNotListed", kTwoPhones, UsbDevice{"GONE42", "Old_Phone"},
                                 "GONE42"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbBridgeServiceTest, ThePhoneAlreadyConnectedIsPreferredOverTheModelRule) {
  defaultAdb();
  reply("devices", kTwoPhones);
  await(service().startReceiver(usbPairing(), UsbDevice{"0A1B2C3D4E5F", "Pixel_7_Pro"}));
  // There is no disconnect in between, so the first phone is still connected. By the model rule
  // alone this start would choose ZY22H3ABCD.
  UsbDevice again = await(service().startReceiver(usbPairing(), std::nullopt));
  EXPECT_EQ(again.serial, "0A1B2C3D4E5F");
}

TEST_F(UsbBridgeServiceTest, StartRunsTheStepsInOrderAndHandsTheEscapedLinkToAmAsOneArgument) {
  defaultAdb();
  reply("devices", kOnePhone);
  auto pairing = usbPairing("1080p30");
  const std::string link = pairing.uri();
  // Makes sure that the link has something to escape; without an ampersand the comparison at the
  // end would prove nothing about it.
  ASSERT_EQ(std::count(link.begin(), link.end(), '&'), 4);
  std::string escaped;
  // adb shell hands its arguments to a shell on the phone, where a bare ampersand ends the command
  // and sends it to the background. Unescaped, am would get the link just up to the first
  // parameter.
  for (char c : link) escaped += c == '&' ? std::string("\\&") : std::string(1, c);

  await(service().startReceiver(pairing, std::nullopt));

  ASSERT_EQ(nativeCalls_.size(), 1U);
  EXPECT_EQ(nativeCalls_[0].method, "startReceiver");
  EXPECT_EQ(nativeCalls_[0].arguments, Value(ValueMap{{"port", 27383}, {"token", "abcdefghijklmnopqrstuvwx"}}));
  // One run is the listing, so the phone is known by then, but no forward or reverse command has
  // been sent.
  EXPECT_EQ(callsWhenNativeWasCalled_, 1U) << "the native receiver starts before the tunnel opens";
  auto runs = calls();
  ASSERT_EQ(runs.size(), 5U);
  EXPECT_THAT(arguments(runs[0]), ElementsAre("devices", "-l"));
  // The two forward removals come before the new tunnel is opened, and they run even on a first
  // start.
  EXPECT_THAT(arguments(runs[1]), ElementsAre("-s", "R58M40ABCDE", "forward", "--remove", "tcp:4600"));
  EXPECT_THAT(arguments(runs[2]), ElementsAre("-s", "R58M40ABCDE", "forward", "--remove", "tcp:4699"));
  // Both ends use the port from the pairing, so the phone reaches the receiver under the same
  // number on its own localhost.
  EXPECT_THAT(arguments(runs[3]), ElementsAre("-s", "R58M40ABCDE", "reverse", "tcp:27383", "tcp:27383"));
  EXPECT_THAT(arguments(runs[4]), ElementsAre("-s", "R58M40ABCDE", "shell", "am", "start", "-W", "-a",
                                              "com.vantrelo.tessaron.START_USB_PAIRING", "-n",
                                              "com.vantrelo.tessaron/.MainActivity", "--es", "pairingUri", escaped));
}

TEST_F(UsbBridgeServiceTest, FailedForwardRemovalsAreIgnored) {
  defaultAdb();
  reply("devices", kOnePhone);
  // Removing a forward that doesn't exist is a normal case on a first start, so its exit code 1
  // must not end the start.
  reply("forward", "", "error: listener 'tcp:4600' not found\n", 1);
  EXPECT_EQ(await(service().startReceiver(usbPairing(), std::nullopt)).serial, "R58M40ABCDE");
}

struct StartFailureCase {
  const char* name;
  // Runs after the default replies are in place and changes just what makes this case fail. It is
  // called from outside the fixture's class, which is why reply and dies are public there.
  std::function<void(UsbBridgeServiceTest&)> arrange;
  std::optional<UsbDevice> device;
  std::string failure;
  // The number of adb runs up to and including the failing one, which shows at which step the
  // start stopped.
  std::size_t adbRuns;
};

class UsbBridgeStartFailureTest : public UsbBridgeServiceTest,
                                  public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(UsbBridgeStartFailureTest, EndsWithTheSentenceAndLeavesNoTunnelRecorded) {
  defaultAdb();
  reply("devices", kOnePhone);
  GetParam().arrange(*this);
  EXPECT_EQ(failureOf(service().startReceiver(usbPairing(), GetParam().device)), GetParam().failure);
  EXPECT_EQ(calls().size(), GetParam().adbRuns);
  EXPECT_FALSE(service().connectedDevice);
  // Nothing to tear down through adb afterwards.
  await(service().disconnect());
  // An unchanged count proves that disconnect found no tunnel to remove, even in the rows where
  // the reverse command had succeeded and the launch failed.
  EXPECT_EQ(calls().size(), GetParam().adbRuns);
}

// One run is the listing alone, four add the two forward removals and the tunnel, and five add the
// launch. A stale phone passes the listing and fails at the tunnel; its message arrives there
// without the line breaks around it. If adb prints nothing, the exit status makes up the sentence,
// and if it prints on both streams, the error text is used. A killed adb has no exit status and
// gets a sentence of its own.
INSTANTIATE_TEST_SUITE_P(
    Failures, UsbBridgeStartFailureTest,
    ::testing::Values(StartFailureCase{"NoPhone", [](auto& t) { t.reply("devices", kEmpty); }, std::nullopt,
                                       UsbBridgeService::kNoDevice, 1},
                      StartFailureCase{"Unauthorized", [](auto& t) { t.reply("devices", kUnauthorized); }, std::nullopt,
                                       UsbBridgeService::kUnauthorized, 1},
                      StartFailureCase{
                          "StaleDeviceArgument",
                          [](auto& t) { t.reply("reverse", "", "\nerror: device 'GONE42' not found\r\n", 1); },
                          UsbDevice{"GONE42", "Old_Phone"}, "error: device 'GONE42' not found", 4},
                      StartFailureCase{"AdbKilledWhileListing", [](auto& t) { t.dies("devices"); }, std::nullopt,
                                       UsbBridgeService::kAdbStopped, 1},
                      StartFailureCase{"AdbKilledWhileOpeningTheTunnel", [](auto& t) { t.dies("reverse"); },
                                       std::nullopt, UsbBridgeService::kAdbStopped, 4},
                      StartFailureCase{"LaunchFailedWithoutAWord", [](auto& t) { t.reply("launch", "", "", 3); },
                                       std::nullopt, "ADB failed with exit status 3.", 5},
                      StartFailureCase{"LaunchRefused",
                                       [](auto& t) {
                                         t.reply("launch",
                                                 "Starting: Intent { act=com.vantrelo.tessaron.START_USB_PAIRING }\n",
                                                 "Error: Activity not started, unable to resolve Intent\n", 1);
                                       },
                                       std::nullopt, "Error: Activity not started, unable to resolve Intent", 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbBridgeServiceTest, AnAdbKilledInTheMiddleLeavesTheQueueFreeForTheNextCommand) {
  defaultAdb();
  reply("devices", kOnePhone);
  dies("devices");
  // The killed run never writes its "end" line, but the service must still see it as finished, or
  // the next listing would wait in the queue forever.
  EXPECT_EQ(failureOf(service().listDevices()), UsbBridgeService::kAdbStopped);
  survives("devices");
  EXPECT_THAT(await(service().listDevices()), ElementsAre(UsbDevice{"R58M40ABCDE", "SM_G973F"}));
}

TEST_F(UsbBridgeServiceTest, WifiPairingIsRefusedBeforeAnyAdb) {
  defaultAdb();
  auto pairing = usbPairing();
  // The transport is the one thing wrong with this pairing. It is checked before the search and
  // the listing, hence the empty log.
  pairing.transport = LinkTransport::wifi;
  EXPECT_EQ(failureOf(service().startReceiver(pairing, std::nullopt)), UsbBridgeService::kUsbUnavailable);
  EXPECT_TRUE(calls().empty());
}

TEST_F(UsbBridgeServiceTest, NativeStartFailureEndsTheStartBeforeTheTunnel) {
  defaultAdb();
  reply("devices", kOnePhone);
  failNativeStart_ = true;
  // The platform's own exception comes through unchanged and is not turned into a
  // UsbBridgeException.
  EXPECT_THROW(await(service().startReceiver(usbPairing(), std::nullopt)), tessaron::PlatformException);
  // Just the listing has run: with no receiver behind it, a tunnel would lead nowhere.
  EXPECT_EQ(calls().size(), 1U);
}

TEST_F(UsbBridgeServiceTest, MissingNativeSideEndsTheStartWithItsError) {
  defaultAdb();
  reply("devices", kOnePhone);
  // Without a handler the channel has nobody to answer, which is a different error from a handler
  // that refuses.
  native_.setMethodCallHandler(nullptr);
  EXPECT_THROW(await(service().startReceiver(usbPairing(), std::nullopt)), tessaron::MissingPluginException);
  EXPECT_EQ(calls().size(), 1U);
}

// --- Disconnecting and quality ---

TEST_F(UsbBridgeServiceTest, DisconnectWithoutATunnelRunsNoAdbAndToleratesAMissingNativeSide) {
  defaultAdb();
  // Shows that a missing receiver is accepted when stopping, although the same situation ends a
  // start with an error.
  native_.setMethodCallHandler(nullptr);
  await(service().disconnect());
  EXPECT_TRUE(calls().empty());
}

TEST_F(UsbBridgeServiceTest, DisconnectStopsTheReceiverAndClosesTheTunnelIgnoringFailures) {
  defaultAdb();
  reply("devices", kOnePhone);
  await(service().startReceiver(usbPairing(), std::nullopt));
  // Set after the start, so that just the removal fails, as it would when the cable has already
  // been pulled.
  reply("reverse-remove", "", "error: no devices/emulators found\n", 1);
  await(service().disconnect());
  EXPECT_EQ(nativeCalls_.back().method, "stopReceiver");
  EXPECT_THAT(arguments(calls().back()), ElementsAre("-s", "R58M40ABCDE", "reverse", "--remove", "tcp:27383"));
  // The phone is forgotten although adb reported an error; otherwise the next disconnect would try
  // the removal again.
  EXPECT_FALSE(service().connectedDevice);
  // The tunnel is gone: a second disconnect runs no adb.
  auto runs = calls().size();
  await(service().disconnect());
  EXPECT_EQ(calls().size(), runs);
}

// --- A phone without the app: its browser and the camera page ---

struct BrowserCase {
  const char* name;
  bool phoneBrowserChosen;
  // What am prints on standard output for the first launch. The exit code stays 0 in all the rows.
  const char* launchSays;
  bool appTried;
  bool browserOpened;
};

class UsbBridgeBrowserTest : public UsbBridgeServiceTest, public ::testing::WithParamInterface<BrowserCase> {};

TEST_P(UsbBridgeBrowserTest, OpensThePageInTheBrowserWhenChosenOrWhenTheAppIsMissing) {
  defaultAdb();
  reply("devices", kOnePhone);
  // The reply keeps exit code 0, so a missing app has to be recognised from the text that am
  // prints.
  reply("launch", GetParam().launchSays);
  UsbBridgeService& bridge = serviceWithCameraPage();
  bridge.openPhoneBrowser = GetParam().phoneBrowserChosen;
  await(bridge.startReceiver(usbPairing("720p60"), std::nullopt));

  auto runs = calls();
  // The least a start needs here: the listing, two forward removals, the receiver's tunnel, the
  // page's tunnel and one launch.
  ASSERT_GE(runs.size(), 6U);
  EXPECT_THAT(arguments(runs[3]), ElementsAre("-s", "R58M40ABCDE", "reverse", "tcp:27383", "tcp:27383"));
  std::vector<std::string> pageTunnel = arguments(runs[4]);
  ASSERT_EQ(pageTunnel.size(), 5U);
  EXPECT_EQ(pageTunnel[2], "reverse");
  // The page must have the same port on the phone as on the computer, since the link opened on the
  // phone is built from it.
  EXPECT_EQ(pageTunnel[3], pageTunnel[4]);
  // Cuts off "tcp:", so "tcp:41234" gives "41234".
  const std::string port = pageTunnel[3].substr(4);
  // The door was asked for port 0, meaning a free one. The tunnel needs the number that the system
  // really gave.
  EXPECT_NE(port, "0");
  // The token and the quality stand behind the #, a part that a browser keeps to itself and
  // doesn't send with its request.
  const std::string link = "http://localhost:" + port + "/#t=abcdefghijklmnopqrstuvwx&q=720p60";

  std::vector<std::vector<std::string>> launches(runs.begin() + 5, runs.end());
  if (GetParam().appTried) {
    ASSERT_FALSE(launches.empty());
    EXPECT_THAT(arguments(launches.front()), ::testing::Contains("com.vantrelo.tessaron/.MainActivity"));
    // Removes the attempt to start the app, so that what remains is the browser launch, if there
    // was one.
    launches.erase(launches.begin());
  }
  if (GetParam().browserOpened) {
    ASSERT_EQ(launches.size(), 1U);
    // The argument for the phone's shell has its ampersand escaped, while phoneBrowserLink holds
    // the plain link.
    EXPECT_THAT(arguments(launches.front()),
                ElementsAre("-s", "R58M40ABCDE", "shell", "am", "start", "-a", "android.intent.action.VIEW", "-d",
                            "http://localhost:" + port + "/#t=abcdefghijklmnopqrstuvwx\\&q=720p60"));
    EXPECT_EQ(bridge.phoneBrowserLink, link);
  } else {
    EXPECT_TRUE(launches.empty());
    EXPECT_FALSE(bridge.phoneBrowserLink);
  }

  // Both tunnels close with the receiver.
  await(bridge.disconnect());
  runs = calls();
  ASSERT_GE(runs.size(), 2U);
  // The last two runs are the removals, the receiver's tunnel first and the page's second.
  EXPECT_THAT(arguments(runs[runs.size() - 2]), ElementsAre("-s", "R58M40ABCDE", "reverse", "--remove", "tcp:27383"));
  EXPECT_THAT(arguments(runs.back()), ElementsAre("-s", "R58M40ABCDE", "reverse", "--remove", "tcp:" + port));
  EXPECT_FALSE(bridge.phoneBrowserLink);
}

// With the browser chosen, the app is not tried at all. Otherwise the app comes first, and the
// browser follows just when am reports that the activity class does not exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbBridgeBrowserTest,
    ::testing::Values(
        BrowserCase{"AppStarts", false, "Starting: Intent { cmp=com.vantrelo.tessaron/.MainActivity }\n", true, false},
        BrowserCase{"AppMissing", false,
                    "Starting: Intent { cmp=com.vantrelo.tessaron/.MainActivity }\nError type 3\nError: Activity class "
                    "{com.vantrelo.tessaron/com.vantrelo.tessaron.MainActivity} does not exist.\n",
                    true, true},
        BrowserCase{"BrowserChosen", true, "", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbBridgeServiceTest, APageDoorWithoutAFreePortLeavesThePhoneWithTheApp) {
  defaultAdb();
  reply("devices", kOnePhone);
  // Holds a port for the whole test, so the bridge's own door finds it in use when the start wants
  // to open it.
  tessaron::CableCameraPageDoor taker(tessaron::CameraPageFiles(), 0);
  const int taken = taker.open("another-token-abcdefgh", 27383);
  service_ = std::make_unique<UsbBridgeService>(
      channels_, paths_, std::make_unique<tessaron::CableCameraPageDoor>(tessaron::CameraPageFiles(), taken, 1));
  // Even this explicit wish gives way when there is no page to open: the start goes on with the
  // app and doesn't fail.
  service_->openPhoneBrowser = true;
  await(service_->startReceiver(usbPairing(), std::nullopt));
  auto runs = calls();
  // One run fewer than a start with a page, as no second tunnel is opened.
  ASSERT_EQ(runs.size(), 5U);
  EXPECT_THAT(arguments(runs[3]), ElementsAre("-s", "R58M40ABCDE", "reverse", "tcp:27383", "tcp:27383"));
  EXPECT_THAT(arguments(runs[4]), ::testing::Contains("com.vantrelo.tessaron/.MainActivity"));
  EXPECT_FALSE(service_->phoneBrowserLink);
}

TEST_F(UsbBridgeServiceTest, AQualityForThePhonesBrowserGoesDownItsConnectionNotAsABroadcast) {
  defaultAdb();
  reply("devices", kOnePhone);
  UsbBridgeService& bridge = serviceWithCameraPage();
  bridge.openPhoneBrowser = true;
  await(bridge.startReceiver(usbPairing(), std::nullopt));
  const auto runs = calls().size();
  await(bridge.requestSenderQuality("720p30"));
  // No new adb run: a broadcast would address the app, which isn't what is sending here.
  EXPECT_EQ(calls().size(), runs);
  EXPECT_EQ(nativeCalls_.back().method, "setSenderQuality");
  EXPECT_EQ(nativeCalls_.back().arguments, Value(ValueMap{{"quality", "720p30"}}));
}

TEST_F(UsbBridgeServiceTest, QualityBroadcastNamesThePhoneOnceConnectedAndIgnoresTheExitCode) {
  defaultAdb();
  reply("devices", kOnePhone);
  // A failing broadcast must not fail the request, so the await below has to return normally.
  reply("broadcast", "", "error: closed\n", 255);
  await(service().startReceiver(usbPairing(), std::nullopt));
  await(service().requestSenderQuality("720p30"));
  EXPECT_THAT(arguments(calls().back()), ElementsAre("-s", "R58M40ABCDE", "shell", "am", "broadcast", "-a",
                                                     "com.vantrelo.tessaron.SET_QUALITY", "--es", "quality", "720p30"));
}

// --- Calls from the native side ---

class UsbBridgeNativeCallTest : public UsbBridgeServiceTest {
 protected:
  void SetUp() override {
    // Comes first because it creates the directories, the search paths and the native handler that
    // the service is built with.
    UsbBridgeServiceTest::SetUp();
    // Building the service here puts it on the channel before a test calls in from the native
    // side.
    auto& s = service();
    // The four values are optional, and a missing one is written as "-", so the log tells absent
    // from zero.
    s.onConnected = [this](auto w, auto h, auto f, auto o) {
      log.push_back("connected " + show(w) + " " + show(h) + " " + show(f) + " " + o.value_or("-"));
    };
    s.onDisconnected = [this](std::string m) { log.push_back("disconnected " + m); };
    s.onQualityRequested = [this](std::string q) { log.push_back("quality " + q); };
    s.onOrientationRequested = [this](std::string o) { log.push_back("orientation " + o); };
    s.onSourceRotation = [this](std::int64_t r) { log.push_back("rotation " + std::to_string(r)); };
    s.onPairingRequested = [this](PairingInfo p) { log.push_back("pairing " + p.host + ":" + std::to_string(p.port)); };
    s.onSenderFailed = [this](std::string m) { log.push_back("senderFailed " + m); };
    s.onCapabilities = [this](std::int64_t m) { log.push_back("capabilities " + std::to_string(m)); };
    s.onStopRequested = [this] { log.push_back("stop"); };
  }
  static std::string show(std::optional<std::int64_t> v) { return v ? std::to_string(*v) : "-"; }
  // Without arguments this sends an empty value, not an empty map. The service has to accept both.
  Future<Value> call(const std::string& method, Value arguments = {}) {
    return native_.invokeMethod(method, std::move(arguments));
  }
  std::vector<std::string> log;
};

struct IncomingCase {
  const char* name;
  const char* method;
  Value arguments;
  // Empty means that no callback may run, while the call itself must still succeed.
  std::vector<std::string> log;
};

class UsbBridgeIncomingTest : public UsbBridgeNativeCallTest, public ::testing::WithParamInterface<IncomingCase> {};

TEST_P(UsbBridgeIncomingTest, RunsItsActionAndAnswersWithSuccess) {
  EXPECT_EQ(await(call(GetParam().method, GetParam().arguments)), Value());
  EXPECT_EQ(log, GetParam().log);
}

// A missing message is replaced by a fixed sentence, but a missing quality has no default, so
// nothing is called. A link of another scheme and an unknown method are passed over quietly. The
// rotation goes through with its sign, so -90 stays -90.
INSTANTIATE_TEST_SUITE_P(
    Calls, UsbBridgeIncomingTest,
    ::testing::Values(
        IncomingCase{
            "ConnectedWithEverything",
            "connected",
            ValueMap{
                {"width", 1920}, {"height", 1080}, {"textureId", 7}, {"frameRate", 60}, {"orientation", "portrait"}},
            {"connected 1920 1080 60 portrait"}},
        IncomingCase{"ConnectedWithoutArguments", "connected", Value(), {"connected - - - -"}},
        IncomingCase{"DisconnectedWithMessage",
                     "disconnected",
                     ValueMap{{"message", "Cable pulled."}},
                     {"disconnected Cable pulled."}},
        IncomingCase{
            "DisconnectedWithoutArguments", "disconnected", Value(), {"disconnected USB camera disconnected."}},
        IncomingCase{"RequestQuality", "requestQuality", ValueMap{{"quality", "720p60"}}, {"quality 720p60"}},
        IncomingCase{"RequestQualityWithoutQuality", "requestQuality", ValueMap{}, {}},
        IncomingCase{"RequestOrientation",
                     "requestOrientation",
                     ValueMap{{"orientation", "landscape"}},
                     {"orientation landscape"}},
        IncomingCase{
            "SenderFailedWithoutMessage", "senderFailed", Value(), {"senderFailed The USB video stream stopped."}},
        IncomingCase{"StopRequested", "stopRequested", Value(), {"stop"}},
        IncomingCase{"Capabilities", "capabilities", ValueMap{{"profileMask", 5}}, {"capabilities 5"}},
        IncomingCase{"SourceRotation", "sourceRotation", ValueMap{{"rotation", -90}}, {"rotation -90"}},
        IncomingCase{"StartUsbPairing",
                     "startUsbPairing",
                     ValueMap{{"uri", "tessaron://connect?host=10.0.0.2&port=8090&token=abcdefghijkl"}},
                     {"pairing 10.0.0.2:8090"}},
        IncomingCase{"StartUsbPairingWithAnotherLink",
                     "startUsbPairing",
                     ValueMap{{"uri", "https://example.com/?token=abcdefghijkl"}},
                     {}},
        IncomingCase{"UnknownMethod", "somethingElse", ValueMap{{"x", 1}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct WrongTypeCase {
  const char* name;
  const char* method;
  Value arguments;
};

class UsbBridgeWrongTypeTest : public UsbBridgeNativeCallTest, public ::testing::WithParamInterface<WrongTypeCase> {};

TEST_P(UsbBridgeWrongTypeTest, FailsTheCallBackAndMakesNoCallback) {
  // The "connected" rows carry textureId 9 beside the wrong field. If the service stored the id
  // before checking the other fields, 9 would replace this 3.
  service().textureId = 3;
  EXPECT_THROW(await(call(GetParam().method, GetParam().arguments)), tessaron::PlatformException);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(service().textureId, 3) << "no field changes either";
}

// A whole number sent as a double, such as 30.0, is refused as an integer, and so is a number
// written as text.
INSTANTIATE_TEST_SUITE_P(
    Calls, UsbBridgeWrongTypeTest,
    ::testing::Values(
        WrongTypeCase{"ConnectedWidthAsText", "connected", ValueMap{{"width", "1920"}, {"textureId", 9}}},
        WrongTypeCase{"ConnectedFrameRateAsDouble", "connected", ValueMap{{"frameRate", 30.0}, {"textureId", 9}}},
        WrongTypeCase{"ConnectedOrientationAsInt", "connected", ValueMap{{"orientation", 90}, {"textureId", 9}}},
        WrongTypeCase{"DisconnectedMessageAsInt", "disconnected", ValueMap{{"message", 1}}},
        WrongTypeCase{"QualityAsInt", "requestQuality", ValueMap{{"quality", 720}}},
        WrongTypeCase{"CapabilitiesAsText", "capabilities", ValueMap{{"profileMask", "15"}}},
        WrongTypeCase{"RotationAsBool", "sourceRotation", ValueMap{{"rotation", true}}},
        WrongTypeCase{"UriAsList", "startUsbPairing", ValueMap{{"uri", tessaron::engine::ValueList{}}}},
        WrongTypeCase{"ArgumentsNotAMap", "senderFailed", Value("oops")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbBridgeNativeCallTest, ConnectedStoresTheTextureAndDisconnectedClearsIt) {
  await(call("connected", ValueMap{{"width", 1280}, {"height", 720}, {"textureId", 12}}));
  EXPECT_EQ(service().textureId, 12);
  // A new connection replaces all that is known of the old one, so the 12 from before must not
  // survive here.
  await(call("connected", ValueMap{{"width", 1280}, {"height", 720}}));
  EXPECT_EQ(service().textureId, std::nullopt) << "an absent id is stored as none";
  // Gives the disconnect something to clear; the field is empty at this point, so the last check
  // would pass without it.
  await(call("connected", ValueMap{{"textureId", 13}}));
  await(call("disconnected"));
  EXPECT_EQ(service().textureId, std::nullopt);
}

TEST_F(UsbBridgeNativeCallTest, WithoutCallbacksCallsStillSucceed) {
  // None of its callbacks is set. Calling an empty std::function throws, so the service has to
  // check each one before using it.
  UsbBridgeService bare(channels_, paths_);
  for (const char* method : {"connected", "disconnected", "senderFailed", "stopRequested"}) {
    EXPECT_EQ(await(native_.invokeMethod(method)), Value()) << method;
  }
}

}  // namespace
