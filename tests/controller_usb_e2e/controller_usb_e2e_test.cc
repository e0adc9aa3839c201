// A receiving controller over USB end to end: the real USB bridge driving a fake adb, the real native
// USB video receiver on the channel, and the reference sender playing the phone.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "application/session_controller.h"
#include "data/services/usb_bridge_service.h"
#include "fake_services.h"
#include "tessaron/engine/method_channel.h"
#include "tessaron/engine/texture_registry.h"
#include "tessaron/native/usb_video_receiver.h"
#include "tessaron/platform/preference_store.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"

namespace tessaron::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// These sentences are compared by exact equality, so the ellipsis here has to stay the single
// character U+2026. Three plain dots would leave waitForStatus polling until its timeout.
constexpr const char* kWaiting = "USB connected. Waiting for the camera\u2026";
constexpr const char* kLive = "Live over USB";
constexpr const char* kEndedByPhone = "The phone ended the USB video connection.";
constexpr const char* kSerial = "R58M40ABCDE";

// Answers "devices -l" with one phone, as real adb prints it, and records every call on one line.
constexpr const char* kFakeAdb = R"SH(#!/bin/sh
printf '%s\n' "$*" >> "@LOG@"
if [ "$*" = "devices -l" ]; then
  printf 'List of devices attached\r\n'
  printf 'R58M40ABCDE            device usb:1-4 product:beyond1ltexx model:SM_G973F device:beyond1 transport_id:3\r\n'
  printf '\r\n'
fi
exit 0
)SH";

// A file that cannot be opened gives an empty string, so reading the adb log before the first call
// simply finds nothing.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search resumes one character after the last match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// One run of the reference sender; ended by the test or forced down when it goes away.
class Sender {
 public:
  // The argument vector is taken by value because argv only borrows pointers into its strings,
  // which must stay alive until the process has been spawned. A failed spawn is recorded as a test
  // failure and leaves process_ null, which the destructor checks for.
  explicit Sender(std::vector<std::string> arguments) {
    std::vector<const char*> argv{TESSARON_USB_SENDER};
    for (auto& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
    if (!process_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    // The exit is reported through the GLib main loop, so done_ turns true only while a loop runs,
    // not at the moment the process dies. The callback owns its own heap copy of the shared
    // pointer, so the flag is still valid memory if the Sender is gone by then.
    g_subprocess_wait_async(
        process_, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
          *static_cast<std::shared_ptr<bool>*>(data)->get() = true;
          delete static_cast<std::shared_ptr<bool>*>(data);
        },
        new std::shared_ptr<bool>(done_));
  }
  // A sender that is still running is killed and the loop is run until its exit has been reported,
  // so no process outlives its scope to keep the connection occupied.
  ~Sender() {
    if (!process_) return;
    if (!*done_) {
      g_subprocess_force_exit(process_);
      runUntil([this] { return *done_; }, 10s);
    }
    g_object_unref(process_);
  }
  void signal(int number) { g_subprocess_send_signal(process_, number); }
  bool waitForExit() {
    return runUntil([this] { return *done_; }, 20s);
  }
  // GLib allows these queries only after the wait has finished, so call waitForExit first. Death
  // by a signal gives -1, which keeps it apart from a real exit code: 0 after SIGTERM means the
  // sender handled the signal and left by itself.
  int exitStatus() { return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1; }

 private:
  GSubprocess* process_ = nullptr;
  std::shared_ptr<bool> done_ = std::make_shared<bool>(false);
};

class ControllerUsbEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    gchar* dir = g_dir_make_tmp("controller-usb-XXXXXX", nullptr);
    root_ = dir;
    g_free(dir);
    adb_ = root_ + "/adb";
    log_ = root_ + "/adb.log";
    // The shell script cannot see the fixture's paths, so the log path is written into its text in
    // place of the five characters of the marker.
    std::string script = kFakeAdb;
    script.replace(script.find("@LOG@"), 5, log_);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script. Linux refuses to execute a file that is still open for writing.
    std::ofstream(adb_, std::ios::binary) << script;
    g_chmod(adb_.c_str(), 0755);
    store_ = await(PreferenceStore::open(root_ + "/store"));
  }

  // The order matters: the controller goes first because it uses the receiver's channel and the
  // store, and the directory goes last, after the store has flushed into it. Exceptions are
  // swallowed so that one failing step does not skip the rest, and the null checks cover a test
  // that ended before everything was built.
  void TearDown() override {
    if (controller_) {
      try {
        await(controller_->stop(), 10s);
      } catch (...) {
      }
      controller_.reset();
    }
    receiver_.uninstall();
    receiver_.stop();
    if (store_) {
      try {
        await(store_->flush(), 5s);
      } catch (...) {
      }
    }
    // The path is passed as its own argument without a shell, so it needs no quoting.
    gchar* argv[] = {const_cast<gchar*>("/bin/rm"), const_cast<gchar*>("-rf"), const_cast<gchar*>(root_.c_str()),
                     nullptr};
    g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Fakes stand in for everything except the USB bridge and the preference store. Both directory
  // lookups return nothing and /bin/false prints no path, which leaves the script in
  // systemPrograms as the adb to be found, even on a machine with a real one.
  SessionController& makeController() {
    AdbSearchPaths paths;
    paths.executableDirectory = [] { return std::optional<std::string>(); };
    paths.snapDirectory = [] { return std::optional<std::string>(); };
    paths.systemPrograms = {adb_};
    paths.whichProgram = "/bin/false";
    // The receiver has to be on channels_ before the bridge uses the same registry, because a call
    // without a handler on the other side fails with MissingPluginException.
    receiver_.install();
    SessionControllerDependencies deps;
    deps.signaling = [this] { return std::unique_ptr<LocalSignalingService>(std::make_unique<FakeSignaling>(calls_)); };
    deps.webRtc = [this] { return std::unique_ptr<WebRtcService>(std::make_unique<FakeWebRtc>(calls_)); };
    // paths is captured by copy because the factory moves into the controller and outlives this
    // function's locals.
    deps.usbBridge = [this, paths] { return std::make_unique<UsbBridgeService>(channels_, paths); };
    deps.virtualCamera = [this] {
      auto camera = std::make_unique<FakeVirtualCamera>(calls_);
      // The address is noted before the move hands ownership away, so the test can read the
      // rotations the camera was given.
      virtualCamera_ = camera.get();
      return std::unique_ptr<VirtualCameraService>(std::move(camera));
    };
    deps.fallbackImages = [this] {
      return std::unique_ptr<FallbackImageService>(std::make_unique<FakeFallbackImages>(calls_));
    };
    deps.permissions = [] { return std::unique_ptr<PermissionService>(std::make_unique<FakePermissions>()); };
    // Only a plain pointer is handed over; the fixture keeps the store alive for longer than the
    // controller.
    deps.preferences = [this] { return Future<PreferenceStore*>::value(store_.get()); };
    deps.wakeLock = [](bool) { return Future<void>::value(); };
    controller_ = std::make_unique<SessionController>(std::move(deps));
    await(controller_->ready());
    return *controller_;
  }

  // Needs a pairing, so the receiver must have been started. Port and token are read at the time
  // of the call, so a sender created after a retry gets the values that are current then.
  std::vector<std::string> senderArguments(std::vector<std::string> extra) const {
    std::vector<std::string> arguments{"--host",  "127.0.0.1",
                                       "--port",  std::to_string(controller_->pairing()->port),
                                       "--token", controller_->pairing()->token};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  // Returns false after 20 seconds without an exact match; the callers then print the message that
  // was there instead.
  bool waitForStatus(const std::string& message) {
    return runUntil([&] { return controller_->status().message == message; }, 20s);
  }

  std::string adbCalls() const { return readFile(log_); }

  std::string root_;
  std::string adb_;
  std::string log_;
  CallLog calls_;
  std::shared_ptr<PreferenceStore> store_;
  engine::ChannelRegistry channels_;
  // Built from channels_ and therefore declared after it. Members are destroyed in reverse order,
  // so the receiver goes before its registry, and controller_, declared last, goes before both.
  usbvideo::UsbVideoReceiver receiver_{channels_, engine::TextureRegistry::shared()};
  // Borrowed from the controller, so it must not be used once the controller has been reset.
  FakeVirtualCamera* virtualCamera_ = nullptr;
  std::unique_ptr<SessionController> controller_;
};

TEST_F(ControllerUsbEndToEnd, PhoneGoesLiveClampsQualityRotatesLeavesAndIsRetried) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  auto& c = makeController();

  await(c.startReceiver(LinkTransport::usb));
  // The last field is empty here; it carries the sentence again once the phone has ended the
  // connection.
  EXPECT_EQ(c.status(), (LinkStatus{LinkRole::receiver, LinkPhase::waiting, kWaiting, {}}));
  ASSERT_TRUE(c.pairing().has_value());
  // adb reverse makes a port on the phone's own loopback lead to this computer, so the phone is
  // told to connect to itself. Here the sender runs on this machine and reaches the receiver
  // directly.
  EXPECT_EQ(c.pairing()->host, "127.0.0.1");
  EXPECT_EQ(c.pairing()->port, SessionController::kUsbPairingPort);
  EXPECT_EQ(c.pairing()->transport, LinkTransport::usb);
  ASSERT_FALSE(c.pairing()->token.empty());
  ASSERT_TRUE(c.selectedUsbDevice().has_value());
  EXPECT_EQ(c.selectedUsbDevice()->serial, kSerial);
  EXPECT_TRUE(receiver_.isListening());
  EXPECT_FALSE(c.usbPreviewTextureId().has_value());
  // The fake adb logs one call per line, so adding the newline at each use matches the complete
  // end of the command and not the start of a longer one.
  const std::string tunnel = "-s " + std::string(kSerial) + " reverse tcp:27383 tcp:27383";
  EXPECT_THAT(adbCalls(), HasSubstr("devices -l\n"));
  EXPECT_THAT(adbCalls(), HasSubstr(tunnel + "\n"));
  EXPECT_THAT(adbCalls(), HasSubstr("-s " + std::string(kSerial) + " shell am start"));
  EXPECT_EQ(c.qualityId(), "1080p30");

  // A phone that offers only 720p30 and 720p60 (mask 0b0011), sends 720p60 and first reports 90
  // degrees, then -90.
  {
    Sender phone(senderArguments(
        {"--profile", "720p60", "--profile-mask", "3", "--rotation", "90", "--send", "sourceRotation=-90"}));
    ASSERT_TRUE(waitForStatus(kLive)) << c.status().message;
    EXPECT_EQ(c.status(), (LinkStatus{LinkRole::receiver, LinkPhase::connected, kLive, {}}));
    EXPECT_EQ(c.videoWidth(), 1280);
    EXPECT_EQ(c.videoHeight(), 720);
    EXPECT_EQ(c.usbPreviewTextureId(), receiver_.textureId());
    EXPECT_TRUE(c.usbPreviewTextureId().has_value());

    // The default 1080p30 is not in the phone's mask, so the choice falls back to 720p30. This may
    // happen after the status has turned live, hence the polling.
    ASSERT_TRUE(runUntil([&] { return c.qualityId() == "720p30"; }, 10s)) << c.qualityId();
    std::vector<std::string> offered;
    for (const auto* profile : c.availableQualityProfiles()) offered.push_back(profile->id);
    EXPECT_THAT(offered, ::testing::ElementsAre("720p30", "720p60"));
    // The stream's quality is what the phone sends and is separate from the chosen one: 720p60 is
    // arriving while 720p30 is selected.
    EXPECT_EQ(c.streamQualityId(), "720p60");
    EXPECT_EQ(c.streamQualityLabel(), CameraQualityProfile::fromId("720p60").label);
    // The fallback is also saved as the preference, and that write finishes on its own time.
    ASSERT_TRUE(runUntil([&] { return store_->getString("quality") == "720p30"; }, 5s));

    // Rotations are kept within a full turn, so the reported -90 becomes -90 + 360 = 270.
    ASSERT_TRUE(runUntil([&] { return c.sourceRotation() == 270; }, 10s)) << c.sourceRotation();
    EXPECT_THAT(virtualCamera_->rotations, ::testing::Contains(90));
    EXPECT_EQ(virtualCamera_->rotations.back(), 270);

    phone.signal(SIGTERM);
    ASSERT_TRUE(phone.waitForExit());
    EXPECT_EQ(phone.exitStatus(), 0);
    ASSERT_TRUE(waitForStatus(kEndedByPhone)) << c.status().message;
  }
  // When the phone leaves, the controller goes back to waiting rather than idle and keeps its
  // pairing, which is what makes a retry possible.
  EXPECT_EQ(c.status(), (LinkStatus{LinkRole::receiver, LinkPhase::waiting, kEndedByPhone, kEndedByPhone}));
  EXPECT_EQ(c.pairing()->transport, LinkTransport::usb);
  EXPECT_FALSE(c.cleanPreview());

  // Reconnecting starts the whole USB set-up again and the phone can come back.
  await(c.retryUsbConnection());
  EXPECT_EQ(c.status(), (LinkStatus{LinkRole::receiver, LinkPhase::waiting, kWaiting, {}}));
  // One tunnel comes from the first start and one from the retry, which also has to remove the old
  // one.
  EXPECT_EQ(occurrences(adbCalls(), tunnel + "\n"), 2u);
  EXPECT_THAT(adbCalls(), HasSubstr("-s " + std::string(kSerial) + " reverse --remove tcp:27383\n"));
  EXPECT_TRUE(receiver_.isListening());
  {
    Sender phone(senderArguments({"--profile", "720p30", "--profile-mask", "3"}));
    ASSERT_TRUE(waitForStatus(kLive)) << c.status().message;
    EXPECT_EQ(c.streamQualityId(), "720p30");
    phone.signal(SIGTERM);
    ASSERT_TRUE(phone.waitForExit());
    ASSERT_TRUE(waitForStatus(kEndedByPhone)) << c.status().message;
  }

  await(c.stop());
  EXPECT_EQ(c.status().phase, LinkPhase::idle);
  EXPECT_FALSE(receiver_.isListening());
  // One removal belongs to the retry and one to this stop.
  EXPECT_EQ(occurrences(adbCalls(), "reverse --remove tcp:27383\n"), 2u);
}

}  // namespace
}  // namespace tessaron::testing
