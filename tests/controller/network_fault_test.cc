// Faults of the local network between a real receiver (this process) and a real camera (its own
// process in a private "phone" namespace), joined by a cable whose packets this process can lose,
// delay or cut: the phone's network vanishing mid-stream, a lossy and slow network at 1080p30, and
// the receiver's own address going away while it waits for a phone.
#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "fake_services.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/impaired_cable.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::testing {
namespace {

using namespace std::chrono_literals;

// The receiver's message is compared as a whole, while the camera's messages are matched by their
// beginning, so a camera text here may leave out what follows.
constexpr const char* kLive = "Camera is live";
constexpr const char* kCameraLive = "Live to receiver";
constexpr const char* kInterrupted = "The video link was interrupted.";
constexpr const char* kReconnecting = "Reconnecting\u2026";
// Expected as the last field of a failed LinkStatus, next to the message shown to the user.
constexpr const char* kNetworkLost = "Local network connection lost";
constexpr const char* kNoMediaPath =
    "No video could get through between the devices. A firewall or the Wi-Fi network may be blocking it.";
// How soon both sides must tell the user that the phone's network is gone.
constexpr auto kNoticeBound = 5s;
// The same bound as a plain number, 5000.0, to compare with measured milliseconds.
constexpr double kNoticeBoundMs = std::chrono::duration<double, std::milli>(kNoticeBound).count();

// Failure text for assertions; without an error code it ends after the slash.
std::string describe(const SessionController& c) {
  return c.status().message + " / " + c.status().errorCode.value_or("");
}

// The camera controller (camera_peer) on the phone's side of the cable; its statuses, with the
// time it passed through each, are read from its output.
class PhoneProcess {
 public:
  PhoneProcess(const ImpairedCable& cable, const std::string& link, const std::string& size) {
    gchar* dir = g_dir_make_tmp("phone-XXXXXX", nullptr);
    directory_ = dir;
    g_free(dir);
    output_ = directory_ + "/output.txt";
    auto argv = cable.commandOnPhone({TESSARON_CAMERA_PEER, link, directory_ + "/store", size});
    // These pointers refer to the strings in argv, which must stay alive and unchanged until the
    // process is spawned.
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    // The spawn call finds the end of the arguments by this null.
    args.push_back(nullptr);
    // Errors land in the same file as the statuses; statuses() skips the lines that do not have
    // its form.
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_MERGE);
    // A file can be read again from the start at any time, and unlike a pipe that nobody drains it
    // cannot block the camera.
    g_subprocess_launcher_set_stdout_file_path(launcher, output_.c_str());
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (!process_) {
      // The text has to be copied before the error that owns it is freed.
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("The phone's camera did not start: " + message);
    }
  }
  ~PhoneProcess() {
    // Killed and then waited for, so the output is complete when it is read below and the
    // directory is no longer in use when it is removed.
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
    std::ifstream output(output_);
    // Puts the camera's output into the test's own log, where it helps to explain a failure.
    std::printf("%s", std::string(std::istreambuf_iterator<char>(output), {}).c_str());
    std::string command = "rm -rf '" + directory_ + "'";
    (void)!system(command.c_str());
  }

  struct Status {
    // Microseconds, compared directly with this process's g_get_monotonic_time(). That works
    // across processes because both read the machine's one monotonic clock.
    gint64 atUs;
    std::string message;
  };
  // Reads the whole file anew on each call, so it can be polled while the camera writes. A last
  // line caught half written is read in full by a later call.
  std::vector<Status> statuses() const {
    std::vector<Status> seen;
    std::ifstream output(output_);
    // "camera peer [1234567]: Live to receiver" gives the time 1234567 and the message "Live to
    // receiver". The pattern is static so that polling does not compile it again.
    static const std::regex line(R"(^camera peer \[(\d+)\]: (.*)$)");
    std::string text;
    std::smatch m;
    while (std::getline(output, text)) {
      if (std::regex_match(text, m, line)) seen.push_back({std::stoll(m[1].str()), m[2].str()});
    }
    return seen;
  }
  // The first time at or after since that the camera showed the message.
  std::optional<gint64> sawAfter(const std::string& message, gint64 since) const {
    for (const auto& s : statuses()) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // A since of 0 covers the whole run, and the file's order makes the first match the earliest
      // line.
      if (s.atUs >= since && s.message.rfind(message, 0) == 0) return s.atUs;
    }
    return std::nullopt;
  }

 private:
  std::string directory_;
  std::string output_;
  GSubprocess* process_ = nullptr;
};

// In the tests the phone is declared after the cable and so is destroyed before it, and both go
// before this fixture's harness. That is why each test stops the receiver itself at its end, while
// the cable still exists.
class NetworkFault : public XvfbTest {
 protected:
  // A receiver with real services waiting on the cable's address.
  SessionController& startReceiver() {
    // Must precede readyController(), which builds the controller once from the switches as they
    // stand. Tests that need realTimers set it before startReceiver() for the same reason.
    receiverSide_.useRealMedia = true;
    auto& receiver = receiverSide_.readyController();
    await(receiver.startReceiver(LinkTransport::wifi));
    // An EXPECT because ASSERT macros return without a value, which a function returning a
    // reference cannot do.
    EXPECT_TRUE(receiver.pairing().has_value()) << describe(receiver);
    return receiver;
  }

  ControllerHarness receiverSide_;
};

struct VanishCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // Takes the phone off the network.
  void (*vanish)(ImpairedCable&);
};

class PhoneNetworkVanishes : public NetworkFault, public ::testing::WithParamInterface<VanishCase> {};

// Goes live, takes the phone's network away, and checks two stages: both sides report reconnecting
// within the notice bound, and both give up with the interruption text once the limit has passed.
TEST_P(PhoneNetworkVanishes, BothSidesSayTheyAreReconnectingAndThatTheLinkWasInterruptedAfterTheLimit) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  ImpairedCable cable("10.97.0");
  // The network fails in real time, while the manual clock moves only when advanced; on that clock
  // the reconnect limit would not run out.
  receiverSide_.realTimers = true;
  auto& receiver = startReceiver();
  // The phone dials the host in the pairing link, so any other address of this machine would not
  // lead over the cable.
  ASSERT_EQ(receiver.pairing()->host, cable.localAddress());
  PhoneProcess phone(cable, receiver.pairing()->uri(), "1280x720");
  ASSERT_TRUE(runUntil([&] { return receiver.status().message == kLive; }, 60s)) << describe(receiver);
  // Counting pictures shows that video really flows, which the status text alone does not prove.
  ASSERT_TRUE(runUntil([&] { return receiver.remoteRenderer().framesReceived() >= 10; }, 30s));
  ASSERT_TRUE(phone.sawAfter(kCameraLive, 0).has_value());

  // Read before the fault is applied, so the measured times include the time the fault itself
  // takes.
  const gint64 vanishedAt = g_get_monotonic_time();
  GetParam().vanish(cable);
  // Waits for any change and checks the new text afterwards, so a wrong status fails at once. The
  // wait is longer than the bound so that a late notice is still measured and printed.
  ASSERT_TRUE(runUntil([&] { return receiver.status().message != kLive; }, 30s)) << "the receiver never noticed";
  const double receiverMs = (g_get_monotonic_time() - vanishedAt) / 1000.0;
  EXPECT_EQ(receiver.status().message, kReconnecting);
  ASSERT_TRUE(runUntil([&] { return phone.sawAfter(kReconnecting, vanishedAt).has_value(); }, 30s))
      << "the camera never noticed";
  // Uses the camera's own time stamp, so the delay of polling its file does not count against it.
  const double cameraMs = (*phone.sawAfter(kReconnecting, vanishedAt) - vanishedAt) / 1000.0;
  std::printf("%s: receiver reported after %.0f ms, camera after %.0f ms\n", GetParam().name, receiverMs, cameraMs);
  EXPECT_LE(receiverMs, kNoticeBoundMs);
  EXPECT_LE(cameraMs, kNoticeBoundMs);

  // Gone for longer than the limit (40 s in all): the usual failure texts on both sides.
  ASSERT_TRUE(runUntil([&] { return receiver.status().phase == LinkPhase::failed; }, 40s)) << describe(receiver);
  // Compares role, phase, message and error code together.
  EXPECT_EQ(receiver.status(), (LinkStatus{LinkRole::receiver, LinkPhase::failed, kInterrupted, kNetworkLost}));
  EXPECT_TRUE(runUntil([&] { return phone.sawAfter(kInterrupted, vanishedAt).has_value(); }, 10s));
  // The receiver can pair again at once.
  await(receiver.startReceiver(LinkTransport::wifi));
  EXPECT_EQ(receiver.status().message, "Scan the code with your phone");
  await(receiver.stop());
}

// The two cases differ in what the phone can see: with the cable cut its interface stays up and
// packets just vanish, while in the second its own system sees the link go down.
INSTANTIATE_TEST_SUITE_P(
    Faults, PhoneNetworkVanishes,
    ::testing::Values(
        VanishCase{"EveryPacketDropped", [](ImpairedCable& cable) { cable.cut(); }},
        VanishCase{
            "PhoneLinkDown",
            [](ImpairedCable& cable) {
              runChecked({"ip", "-n", cable.phoneNamespace(), "link", "set", ImpairedCable::kPhoneInterface, "down"});
            }}),
    [](const auto& info) { return std::string(info.param.name); });

// An outage shorter than the limit must end in the same session: live again, new pictures, the
// same token and no interruption text on the camera.
TEST_F(NetworkFault, ANetworkGoneForFiveSecondsWhileLiveComesBackLiveWithoutANewScan) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  ImpairedCable cable("10.97.0");
  receiverSide_.realTimers = true;
  auto& receiver = startReceiver();
  // Copied now, so that the check at the end compares against the code the phone really scanned.
  const std::string token = receiver.pairing()->token;
  PhoneProcess phone(cable, receiver.pairing()->uri(), "1280x720");
  ASSERT_TRUE(runUntil([&] { return receiver.status().message == kLive; }, 60s)) << describe(receiver);
  ASSERT_TRUE(runUntil([&] { return receiver.remoteRenderer().framesReceived() >= 10; }, 30s));

  // The outage is counted from here, including the wait for the status: if that took 3,200 ms, the
  // pause below lasts the remaining 1,800 ms.
  const gint64 cutAt = g_get_monotonic_time();
  cable.cut();
  ASSERT_TRUE(runUntil([&] { return receiver.status().message == kReconnecting; }, 10s)) << describe(receiver);
  // Five seconds without a network in all.
  runFor(std::chrono::milliseconds(5000 - (g_get_monotonic_time() - cutAt) / 1000));
  const gint64 backAt = g_get_monotonic_time();
  cable.restore();
  ASSERT_TRUE(runUntil([&] { return receiver.status().message == kLive; }, 30s)) << describe(receiver);
  const auto frames = receiver.remoteRenderer().framesReceived();
  // Asks for at least 11 pictures beyond the count taken after the return, so frames from before
  // the outage cannot satisfy it.
  ASSERT_TRUE(runUntil([&] { return receiver.remoteRenderer().framesReceived() > frames + 10; }, 10s));
  std::printf("live again %.0f ms after the network returned\n", (g_get_monotonic_time() - backAt) / 1000.0);
  EXPECT_TRUE(runUntil([&] { return phone.sawAfter(kCameraLive, backAt).has_value(); }, 10s));
  EXPECT_FALSE(phone.sawAfter(kInterrupted, 0).has_value());
  EXPECT_EQ(receiver.pairing()->token, token) << "no new pairing was needed";
  await(receiver.stop());
}

// Here the network stays up and only the signalling connection dies, so both sides must notice the
// reset and resume with the same code.
TEST_F(NetworkFault, ALostSignallingSocketWhileLiveIsResumedWithoutANewScan) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  ImpairedCable cable("10.97.0");
  receiverSide_.realTimers = true;
  auto& receiver = startReceiver();
  const std::string code = receiver.pairing()->token;
  PhoneProcess phone(cable, receiver.pairing()->uri(), "1280x720");
  ASSERT_TRUE(runUntil([&] { return receiver.status().message == kLive; }, 60s)) << describe(receiver);
  ASSERT_TRUE(runUntil([&] { return receiver.remoteRenderer().framesReceived() >= 10; }, 30s));

  // The kernel resets the connection, as a network that dropped it would: no close frame.
  const gint64 lostAt = g_get_monotonic_time();
  // Matches by the receiver's own port, for example "( sport = :8090 )". The listening socket is
  // not in the established state, so it survives and the phone can connect again.
  runChecked({"ss", "-K", "state", "established", "( sport = :" + std::to_string(receiver.pairing()->port) + " )"});
  ASSERT_TRUE(runUntil([&] { return receiver.status().message == kReconnecting; }, 10s)) << describe(receiver);
  ASSERT_TRUE(runUntil([&] { return phone.sawAfter(kReconnecting, lostAt).has_value(); }, 10s));
  ASSERT_TRUE(runUntil([&] { return receiver.status().message == kLive; }, 30s)) << describe(receiver);
  const auto frames = receiver.remoteRenderer().framesReceived();
  ASSERT_TRUE(runUntil([&] { return receiver.remoteRenderer().framesReceived() > frames + 10; }, 10s));
  std::printf("live again %.0f ms after the socket was lost\n", (g_get_monotonic_time() - lostAt) / 1000.0);
  EXPECT_TRUE(runUntil([&] { return phone.sawAfter(kCameraLive, lostAt).has_value(); }, 10s));
  // The camera must not take the reset for a receiver that left on purpose.
  EXPECT_FALSE(phone.sawAfter("Receiver disconnected.", 0).has_value());
  EXPECT_EQ(receiver.pairing()->token, code) << "no new pairing was needed";
  await(receiver.stop());
}

TEST_F(NetworkFault, TenPercentLossAndAHundredMillisecondsDelayKeepThe1080pPictureFlowing) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  ImpairedCable cable("10.97.0");
  // Ten percent loss and 100 ms delay, set before the receiver starts, so pairing and connection
  // setup have to cope with them too. The manual clock stays in use, so the controller's own
  // limits do not expire during a slow start.
  cable.setImpairment({10, 100ms});
  auto& receiver = startReceiver();
  PhoneProcess phone(cable, receiver.pairing()->uri(), "1920x1080");
  ASSERT_TRUE(runUntil([&] { return receiver.status().message == kLive; }, 90s)) << describe(receiver);
  ASSERT_TRUE(runUntil([&] { return receiver.remoteRenderer().framesReceived() >= 10; }, 60s));

  // Sample the picture for a while: frames per second and freezes (no new frame for 500 ms).
  constexpr auto kWatch = 20s;
  const auto start = std::chrono::steady_clock::now();
  const auto firstFrames = receiver.remoteRenderer().framesReceived();
  auto lastFrames = firstFrames;
  // Starts at the beginning of the watch, so a picture missing from the outset also counts as a
  // freeze.
  auto lastNewFrame = start;
  std::vector<double> freezesMs;
  bool stayedLive = true;
  while (std::chrono::steady_clock::now() - start < kWatch) {
    // Lets the main loop work between samples; a gap is therefore known only to about 20 ms.
    runFor(20ms);
    const auto now = std::chrono::steady_clock::now();
    const auto frames = receiver.remoteRenderer().framesReceived();
    if (frames != lastFrames) {
      // Measured when the next picture shows up: pictures seen at 1,000 ms and then at 1,620 ms
      // give a gap of 620 ms, which is recorded.
      const double gap = std::chrono::duration<double, std::milli>(now - lastNewFrame).count();
      if (gap >= 500) freezesMs.push_back(gap);
      lastFrames = frames;
      lastNewFrame = now;
    }
    // Remembers even a short loss of the live status that has passed by the end.
    stayedLive = stayedLive && receiver.status().message == kLive;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A freeze still going on when the watch ends has no later picture to close it, so it is added
  // here.
  const double tail =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - lastNewFrame).count();
  if (tail >= 500) freezesMs.push_back(tail);
  const auto frame = receiver.remoteRenderer().currentFrame();
  // Frame rate and freezes are only reported. The checks below ask for an unbroken live status, at
  // least one new picture and the full picture size.
  std::printf(
      "10 %% loss, 100 ms delay, %dx%d: %.1f frames/s over %.0f s, %zu freezes of 500 ms or more (longest %.0f ms); "
      "cable carried %llu frames, dropped %llu\n",
      frame.width, frame.height, (lastFrames - firstFrames) / seconds, seconds, freezesMs.size(),
      freezesMs.empty() ? 0.0 : *std::max_element(freezesMs.begin(), freezesMs.end()),
      static_cast<unsigned long long>(cable.framesCarried()), static_cast<unsigned long long>(cable.framesDropped()));

  EXPECT_TRUE(stayedLive) << describe(receiver);
  EXPECT_GT(lastFrames, firstFrames) << "no picture arrived while watching";
  // WebRTC may shrink the picture when the network is poor, so the full size is checked after the
  // watch and not at its start.
  EXPECT_EQ(frame.width, 1920);
  EXPECT_EQ(frame.height, 1080);
  EXPECT_FALSE(phone.sawAfter(kInterrupted, 0).has_value());
  await(receiver.stop());
}

TEST_F(NetworkFault, APhoneWhoseLinkCameUpJustBeforeItStartedGoesLive) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  ImpairedCable cable("10.97.0");
  auto& receiver = startReceiver();
  // Taken down only after the receiver has its pairing, so just the phone's side of the start is
  // affected.
  runChecked({"ip", "-n", cable.phoneNamespace(), "link", "set", ImpairedCable::kPhoneInterface, "down"});
  // As after a laptop resumes: the link comes up and the camera starts at once, before the system
  // reports the link as running.
  runChecked({"ip", "-n", cable.phoneNamespace(), "link", "set", ImpairedCable::kPhoneInterface, "up"});
  const gint64 upAt = g_get_monotonic_time();
  PhoneProcess phone(cable, receiver.pairing()->uri(), "1280x720");
  ASSERT_TRUE(runUntil([&] { return receiver.status().message == kLive; }, 30s)) << describe(receiver);
  std::printf("live %.0f ms after the phone's link came up\n", (g_get_monotonic_time() - upAt) / 1000.0);
  EXPECT_TRUE(runUntil([&] { return receiver.remoteRenderer().framesReceived() >= 10; }, 30s));
  await(receiver.stop());
}

// Signalling works but media cannot pass. Both sides must name that reason, and the receiver must
// then offer a new code that works without another start.
TEST_F(NetworkFault, ABlockedMediaPathEndsWithTheReasonOnBothSidesAndTheNewCodePairsTheNextPhone) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  ImpairedCable cable("10.97.0");
  receiverSide_.realTimers = true;
  auto& receiver = startReceiver();
  // A copy, because the receiver replaces its pairing when the attempt fails and the old token and
  // port are still needed.
  const PairingInfo first = *receiver.pairing();
  // Only the signalling port gets through, so the phone can pair and negotiate while the video
  // finds no path. The cast is needed because braces do not allow a narrowing conversion.
  cable.setImpairment(Impairment{.onlyTcpPort = static_cast<std::uint16_t>(first.port)});
  const gint64 startedAt = g_get_monotonic_time();
  // The first phone stays on its failure screen while the next one pairs, as a phone would.
  PhoneProcess phone(cable, first.uri(), "1280x720");
  ASSERT_TRUE(runUntil([&] { return receiver.status().phase == LinkPhase::failed; }, 30s)) << describe(receiver);
  std::printf("the receiver gave up %.0f ms after the phone started\n", (g_get_monotonic_time() - startedAt) / 1000.0);
  EXPECT_EQ(receiver.status(), (LinkStatus{LinkRole::receiver, LinkPhase::failed, kNoMediaPath, kNetworkLost}));
  EXPECT_TRUE(runUntil([&] { return phone.sawAfter(kNoMediaPath, startedAt).has_value(); }, 10s))
      << "the camera did not say why";
  // The receiver's giving up must not reach the camera as a plain disconnect, which would hide the
  // reason.
  EXPECT_FALSE(phone.sawAfter("Receiver disconnected.", startedAt).has_value());
  ASSERT_TRUE(receiver.pairing().has_value());
  EXPECT_NE(receiver.pairing()->token, first.token);

  // The path opens again; the code now shown pairs the next phone without a new start.
  cable.setImpairment(Impairment{});
  // Has its own temporary directory, so its store and output do not mix with those of the first
  // phone, which is still running.
  PhoneProcess next(cable, receiver.pairing()->uri(), "1280x720");
  ASSERT_TRUE(runUntil([&] { return receiver.status().message == kLive; }, 30s)) << describe(receiver);
  await(receiver.stop());
}

// No phone takes part: the receiver has to notice by itself that the address in its code is gone.
TEST_F(NetworkFault, TheReceiversAddressGoingAwayWhileWaitingGivesAClearStatus) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  ImpairedCable cable("10.97.0");
  auto& receiver = startReceiver();
  ASSERT_EQ(receiver.status().message, "Scan the code with your phone");

  const gint64 goneAt = g_get_monotonic_time();
  runChecked({"ip", "link", "set", ImpairedCable::kLocalInterface, "down"});
  // The wait itself is the bound here, so a late report fails the test. With the manual clock
  // standing still, the report cannot depend on one of the controller's time limits.
  ASSERT_TRUE(runUntil([&] { return receiver.status().phase == LinkPhase::failed; }, kNoticeBound))
      << describe(receiver);
  std::printf("the receiver reported the lost address after %.0f ms\n", (g_get_monotonic_time() - goneAt) / 1000.0);
  EXPECT_EQ(receiver.status(),
            (LinkStatus{LinkRole::receiver, LinkPhase::failed,
                        "This computer left the local network. Connect to the network and try again.", kNetworkLost}));
  // A code that leads to a lost address must not stay on offer.
  EXPECT_FALSE(receiver.pairing().has_value());

  // Back on the network, a new start works.
  runChecked({"ip", "link", "set", ImpairedCable::kLocalInterface, "up"});
  // Setting the link up returns before the system lists it as usable, so a start made at once
  // could find no network.
  ASSERT_TRUE(runUntil([&] { return !listSystemNetworkInterfaces().empty(); }, 10s));
  await(receiver.startReceiver(LinkTransport::wifi));
  EXPECT_EQ(receiver.status().message, "Scan the code with your phone");
  await(receiver.stop());
}

}  // namespace
}  // namespace tessaron::testing
