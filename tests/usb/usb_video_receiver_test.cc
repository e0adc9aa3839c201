// The USB video receiver end to end on loopback, driven by the reference sender.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tessaron/engine/host.h"
#include "tessaron/engine/method_channel.h"
#include "tessaron/engine/native_side.h"
#include "tessaron/engine/texture_registry.h"
#include "tessaron/native/usb_video_protocol.h"
#include "tessaron/native/usb_video_receiver.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/gio_async.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/loopback_port.h"
#include "tessaron/webrtc/audio_output.h"

namespace {

using namespace std::chrono_literals;
using tessaron::Future;
using tessaron::engine::ChannelRegistry;
using tessaron::engine::ChannelSide;
using tessaron::engine::MethodCall;
using tessaron::engine::MethodChannel;
using tessaron::engine::TextureRegistry;
using tessaron::engine::Value;
using tessaron::engine::ValueMap;
using tessaron::testing::await;
using tessaron::testing::freeLoopbackPort;
using tessaron::testing::runFor;
using tessaron::testing::runUntil;
using tessaron::usbvideo::UsbVideoReceiver;

// Given to the receiver in start() and to the sender in senderArguments(), which is why the two
// match unless a test overrides one.
constexpr const char* kToken = "Zm9vYmFyYmF6cXV4cXV1eDEy";
// These sentences are compared word for word with the message of a disconnected event. They are
// how the tests tell one cause of an ended connection from another, so a changed wording in the
// receiver must be changed here too.
constexpr const char* kEndedByPhone = "The phone ended the USB video connection.";
constexpr const char* kNotUnderstood =
    "The phone sent data Tessaron does not understand. Update Tessaron on the phone and try again.";
constexpr const char* kPhoneSilent =
    "The phone stopped sending video. Check the cable and open Tessaron on the phone again.";
constexpr const char* kConnectionLost =
    "The USB video connection was lost. Check the cable and open Tessaron on the phone again.";
constexpr const char* kStopped = "The USB video receiver was stopped.";

// Probes the port with a socket of its own. Address reuse is allowed so that connections which
// just ended on the port and still linger in the kernel do not make it look taken; a socket that
// still listens there makes the bind fail all the same.
bool canBindLoopback(int port) {
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", port);
  bool ok = g_socket_bind(socket, address, TRUE, nullptr) && g_socket_listen(socket, nullptr);
  g_object_unref(address);
  // Dropping the last reference closes the probe, so the port is free again for the caller.
  g_object_unref(socket);
  return ok;
}

// The local address of the socket listening on the port, as /proc/net/tcp writes it.
std::string listeningAddress(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // The first line of the table holds the column headings.
  std::getline(table, line);
  // A colon, four hex digits and the terminator need six bytes. Port 27383, for example, becomes
  // ":6AF7".
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 0A is a listening socket. Without this test a connection that uses the same local port
    // could be taken for the listener.
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) {
      return local.substr(0, local.size() - 5);
    }
  }
  // An empty text means that nothing listens on the port over IPv4.
  return {};
}

// One run of the reference sender, with its pid for signals.
class SenderProcess {
 public:
  // The argv entries point into the strings of arguments, which live until the constructor
  // returns, and the process is spawned before that. If spawning fails, the test is marked as
  // failed and process_ stays null, which the destructor checks for.
  explicit SenderProcess(std::vector<std::string> arguments) {
    std::vector<const char*> argv{TESSARON_USB_SENDER};
    for (auto& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (!process_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    // The callback reaches the object through these two raw pointers, so the object must outlive
    // the callback. The destructor waits for that.
    auto* done = &done_;
    auto* output = &output_;
    // Collects the whole standard output and completes when the process has ended. The callback is
    // delivered by the main loop, so done_ changes only while a test runs the loop, for example in
    // runUntil.
    g_subprocess_communicate_utf8_async(
        process_, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* state = static_cast<std::pair<bool*, std::string*>*>(data);
          char* out = nullptr;
          // If reading the output fails, out stays null and the output is left empty. The done
          // flag is set either way, so that no waiting test hangs until its limit.
          g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr);
          *state->second = out ? out : "";
          g_free(out);
          *state->first = true;
          delete state;
        },
        new std::pair<bool*, std::string*>(done, output));
  }
  // A sender still running when its test ends, also after a failed assertion, is killed here. The
  // loop is then run until the callback has written to done_ and output_, because these members
  // vanish once the destructor returns.
  ~SenderProcess() {
    if (!process_) return;
    if (!done_) {
      g_subprocess_force_exit(process_);
      runUntil([this] { return done_; }, 10s);
    }
    g_object_unref(process_);
  }

  void signal(int number) { g_subprocess_send_signal(process_, number); }
  // Once this returns true, output() is complete and exitStatus() may be asked; both depend on the
  // process having ended.
  bool waitForExit(std::chrono::milliseconds limit = 20s) {
    return runUntil([this] { return done_; }, limit);
  }
  // Gives -1 for a process ended by a signal, which has no exit status of its own.
  int exitStatus() { return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1; }
  const std::string& output() const { return output_; }

 private:
  GSubprocess* process_ = nullptr;
  bool done_ = false;
  std::string output_;
};

// Holds both ends of the channel in one registry: the receiver as the native side and application_
// as the caller. Tests call methods through application_, and whatever the receiver reports back
// is appended to events_. Everything advances on the main loop, so a test has to run the loop
// before it can expect an event.
class UsbVideoReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    port_ = freeLoopbackPort();
    // Records each call before answering it with an empty value, so events_ keeps the order in
    // which the receiver reported things.
    application_.setMethodCallHandler([this](const MethodCall& call) {
      events_.push_back(call);
      return Future<Value>::value(Value());
    });
    receiver_.install();
  }

  // Runs after a failed assertion as well. Senders are locals of the test bodies and are already
  // gone by now.
  void TearDown() override { receiver_.stop(); }

  // Returns the future unawaited, so a test can expect the failure itself. start() awaits it and
  // therefore throws when the receiver cannot start.
  Future<Value> startReceiver(Value arguments) { return application_.invokeMethod("startReceiver", arguments); }
  void start() { await(startReceiver(ValueMap{{"port", port_}, {"token", kToken}})); }

  // The extra arguments go last on purpose: the refusal cases repeat --token and count on the
  // later value replacing the default one.
  std::vector<std::string> senderArguments(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{"--port", std::to_string(port_), "--token", kToken, "--profile", "720p30"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  // Searches from the newest event backwards and returns null if there is none. The pointer leads
  // into events_, so it may dangle as soon as the loop runs again and another event is appended;
  // read it first or ask again.
  const MethodCall* lastEvent(const std::string& method) const {
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (it->method == method) return &*it;
    }
    return nullptr;
  }
  int count(const std::string& method) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](auto& e) { return e.method == method; }));
  }
  // Counts from the start of the test, not from this call. To wait for a second connection a test
  // must therefore pass 2, or the first one satisfies it at once.
  bool waitFor(const std::string& method, int times = 1, std::chrono::milliseconds limit = 20s) {
    return runUntil([&] { return count(method) >= times; }, limit);
  }
  // Accepts a null event, so lookups can be chained on lastEvent. A missing event, a missing key
  // and a value that is not a text all give the same marker, which then shows in the failed
  // comparison.
  static std::string text(const MethodCall* call, const std::string& key) {
    const Value* v = call ? call->arguments.find(key) : nullptr;
    const auto* s = v ? v->getIf<std::string>() : nullptr;
    return s ? *s : "<absent>";
  }
  // The counterpart for whole numbers, with -1 for a missing event, a missing key or another type
  // of value.
  static std::int64_t integer(const MethodCall* call, const std::string& key) {
    const Value* v = call ? call->arguments.find(key) : nullptr;
    const auto* i = v ? v->getIf<std::int64_t>() : nullptr;
    return i ? *i : -1;
  }

  // Declared before the channel and the receiver because both are built on it. Members are
  // destroyed in reverse order, so the registry outlives them.
  ChannelRegistry channels_;
  MethodChannel application_{tessaron::usbvideo::kChannelName, ChannelSide::application, channels_};
  UsbVideoReceiver receiver_{channels_, TextureRegistry::shared()};
  std::vector<MethodCall> events_;
  int port_ = 0;
};

struct ProfileCase {
  const char* profile;
  int width;
  int height;
  int frameRate;
};

class UsbVideoProfileTest : public UsbVideoReceiverTest, public ::testing::WithParamInterface<ProfileCase> {};

// Follows one sender through its whole life: the events that announce it, the frames that reach
// the texture, and the goodbye with the cleared picture.
TEST_P(UsbVideoProfileTest, ConnectedCarriesTheSendersSizeAndFramesReachTheTexture) {
  const auto& c = GetParam();
  start();
  SenderProcess sender({"--port", std::to_string(port_), "--token", kToken, "--profile", c.profile, "--profile-mask",
                        "5", "--rotation", "90", "--orientation", "portrait"});
  ASSERT_TRUE(waitFor("connected"));
  const MethodCall* connected = lastEvent("connected");
  EXPECT_EQ(integer(connected, "width"), c.width);
  EXPECT_EQ(integer(connected, "height"), c.height);
  EXPECT_EQ(integer(connected, "frameRate"), c.frameRate);
  EXPECT_EQ(text(connected, "orientation"), "portrait");
  ASSERT_TRUE(receiver_.textureId());
  EXPECT_EQ(integer(connected, "textureId"), *receiver_.textureId());
  // These two events are read without a wait of their own, so the test also requires them to have
  // arrived by the time connected was seen.
  EXPECT_EQ(integer(lastEvent("capabilities"), "profileMask"), 5);
  EXPECT_EQ(integer(lastEvent("sourceRotation"), "rotation"), 90);

  auto texture = TextureRegistry::shared().find(*receiver_.textureId());
  ASSERT_TRUE(texture);
  // The texture is the USB video's source: besides the view it feeds any sink the application
  // connects (the virtual camera), on the decoder's thread.
  std::atomic<int> published{0};
  std::mutex latestMutex;
  tessaron::engine::VideoFrame latest;
  // The sink refers to locals of this test, which is why it is removed again before they go out of
  // scope.
  int sink = texture->addSink([&](const auto& frame) {
    if (frame.width == c.width && frame.height == c.height) ++published;
    std::lock_guard lock(latestMutex);
    latest = frame;
  });
  ASSERT_TRUE(runUntil([&] { return published.load() >= 5; }, 20s));
  // Copied under the lock, so the checks below look at one frame while the sink goes on replacing
  // latest.
  tessaron::engine::VideoFrame frame;
  {
    std::lock_guard lock(latestMutex);
    frame = latest;
  }
  EXPECT_EQ(frame.width, c.width);
  EXPECT_EQ(frame.height, c.height);
  // Four bytes per pixel and no padding between rows: at 1280x720 the stride is 5120 and the
  // buffer holds 5120 * 720 = 3686400 bytes.
  EXPECT_EQ(frame.stride, c.width * 4);
  ASSERT_EQ(frame.pixels->size(), static_cast<std::size_t>(c.width * 4 * c.height));
  // Opaque video: full alpha everywhere, and the moving ball makes some pixels bright.
  EXPECT_EQ((*frame.pixels)[3], 0xff);
  EXPECT_TRUE(std::any_of(frame.pixels->begin(), frame.pixels->end(), [](auto b) { return b > 200; }));

  // Forty frames are more than a second of video at 30 frames per second, so the stream has to
  // keep flowing beyond its first pictures.
  EXPECT_TRUE(runUntil([&] { return published.load() >= 40; }, 30s));

  // A sender that stops says goodbye.
  sender.signal(SIGTERM);
  ASSERT_TRUE(sender.waitForExit());
  EXPECT_EQ(sender.exitStatus(), 0);
  ASSERT_TRUE(waitFor("disconnected"));
  EXPECT_EQ(text(lastEvent("disconnected"), "message"), kEndedByPhone);
  // The sink stayed connected until after the disconnect in order to catch the empty frame that
  // clears the view. Without such a frame, latest would still hold the last decoded picture.
  texture->removeSink(sink);
  std::lock_guard lock(latestMutex);
  EXPECT_FALSE(latest.isValid()) << "a finished sender leaves no stale picture";
}

INSTANTIATE_TEST_SUITE_P(Profiles, UsbVideoProfileTest,
                         ::testing::Values(ProfileCase{"720p30", 1280, 720, 30},
                                           ProfileCase{"1080p60", 1920, 1080, 60}),
                         [](const auto& info) { return std::string("p") + info.param.profile; });

TEST_F(UsbVideoReceiverTest, ListensOnLoopbackOnly) {
  start();
  EXPECT_TRUE(receiver_.isListening());
  EXPECT_EQ(listeningAddress(port_), "0100007F");
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* reason;
};

class UsbVideoRefusalTest : public UsbVideoReceiverTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused sender exits with status 2 and prints the reason. The application must not hear of it,
// hence the empty event list, and the refusal must not occupy the receiver: a sender with the
// default arguments connects right afterwards.
TEST_P(UsbVideoRefusalTest, IsRefusedWithoutAnyEventAndARightSenderStillConnects) {
  start();
  auto arguments = senderArguments(GetParam().arguments);
  SenderProcess refused(arguments);
  ASSERT_TRUE(refused.waitForExit());
  EXPECT_EQ(refused.exitStatus(), 2);
  EXPECT_THAT(refused.output(), ::testing::HasSubstr(std::string("rejected: ") + GetParam().reason));
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(receiver_.hasSender());

  SenderProcess right(senderArguments());
  EXPECT_TRUE(waitFor("connected"));
}

// The wrong token differs from kToken in its last character only, and the shorter one is its first
// half. Both give the same reason, so the answer does not reveal how close the token was.
INSTANTIATE_TEST_SUITE_P(Refusals, UsbVideoRefusalTest,
                         ::testing::Values(RefusalCase{"WrongToken", {"--token", "Zm9vYmFyYmF6cXV4cXV1eDEz"}, "token"},
                                           RefusalCase{"ShorterToken", {"--token", "Zm9vYmFyYmF6"}, "token"},
                                           RefusalCase{"NewerProtocol", {"--protocol-version", "2"}, "version"},
                                           RefusalCase{"GarbageBeforeGreeting", {"--garbage-first"}, "protocol"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbVideoReceiverTest, SecondSenderIsTurnedAwayWhileOneIsActive) {
  start();
  SenderProcess first(senderArguments());
  ASSERT_TRUE(waitFor("connected"));
  // The frame limit makes this sender end by itself if it were accepted by mistake; the test then
  // fails on the exit status instead of waiting for the time limit.
  SenderProcess second(senderArguments({"--frames", "5"}));
  ASSERT_TRUE(second.waitForExit());
  EXPECT_EQ(second.exitStatus(), 2);
  EXPECT_THAT(second.output(), ::testing::HasSubstr("rejected: busy"));
  // Turning the second sender away must leave the first connection untouched.
  EXPECT_EQ(count("disconnected"), 0);
  EXPECT_TRUE(receiver_.hasSender());
}

TEST_F(UsbVideoReceiverTest, KilledSenderGivesDisconnectedAndThePhoneMayReconnect) {
  start();
  {
    // The inner block destroys the killed sender, and so finishes its callback, before the next
    // one starts.
    SenderProcess sender(senderArguments());
    ASSERT_TRUE(waitFor("connected"));
    sender.signal(SIGKILL);
    ASSERT_TRUE(waitFor("disconnected"));
  }
  // A killed process sends no goodbye; the kernel just closes its socket. The receiver may see
  // that as an orderly end or as a broken connection, so either sentence is right.
  EXPECT_THAT(text(lastEvent("disconnected"), "message"), ::testing::AnyOf(kEndedByPhone, kConnectionLost));
  EXPECT_FALSE(receiver_.hasSender());

  SenderProcess again(senderArguments());
  // The first connection is still in events_, so the reconnect is the second connected event.
  ASSERT_TRUE(waitFor("connected", 2));
  EXPECT_EQ(integer(lastEvent("connected"), "textureId"), *receiver_.textureId());
}

// Unlike garbage before the greeting, which is refused without an event, this ends an accepted
// connection. The application gets the reason, the sender gets a closing message that it prints
// after "bye: ", and the port stays open for the next attempt.
TEST_F(UsbVideoReceiverTest, GarbageAfterTheGreetingGivesDisconnectedWithoutACrash) {
  start();
  SenderProcess sender(senderArguments({"--garbage-after", "10"}));
  ASSERT_TRUE(waitFor("disconnected"));
  EXPECT_EQ(text(lastEvent("disconnected"), "message"), kNotUnderstood);
  ASSERT_TRUE(sender.waitForExit());
  EXPECT_THAT(sender.output(), ::testing::HasSubstr("bye: "));
  EXPECT_TRUE(receiver_.isListening());
}

TEST_F(UsbVideoReceiverTest, SilentSenderGivesDisconnectedAfterTheLimit) {
  receiver_.setTimeLimits(30s, 1s);  // a slow start of the sender must not count as silence
  start();
  SenderProcess sender(senderArguments());
  ASSERT_TRUE(waitFor("connected"));
  // A stopped process sends nothing but keeps its socket open. No end of stream arrives, so only
  // the silence limit of one second can end the connection.
  sender.signal(SIGSTOP);
  ASSERT_TRUE(waitFor("disconnected", 1, 10s));
  EXPECT_EQ(text(lastEvent("disconnected"), "message"), kPhoneSilent);
  sender.signal(SIGCONT);
}

TEST_F(UsbVideoReceiverTest, ConnectionThatNeverGreetsIsDroppedSilently) {
  // The first limit is the time allowed for the greeting, shortened so that the test need not wait
  // long.
  receiver_.setTimeLimits(300ms, 1s);
  start();
  GSocketClient* client = g_socket_client_new();
  // This blocking connect works although the receiver needs the same loop: the kernel completes
  // the connection for a listening socket before the receiver accepts it.
  GSocketConnection* idle = g_socket_client_connect_to_host(client, "127.0.0.1", port_, nullptr, nullptr);
  ASSERT_NE(idle, nullptr);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(idle));
  // Read asynchronously because the receiver's time limit runs on this loop; a blocking read would
  // keep it from ever expiring.
  auto read = tessaron::gioCall([&](GAsyncReadyCallback cb, gpointer data) {
    static char buffer[256];
    // Static, so the memory remains valid even if the wait below gives up while the read is still
    // pending.
    g_input_stream_read_async(in, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr, cb, data);
  });
  auto result = await(read, 5s);
  gssize got = g_input_stream_read_finish(in, result.result.get(), nullptr);
  // A refusal frame, then the end of the stream.
  EXPECT_GE(got, static_cast<gssize>(tessaron::usbvideo::kHeaderSize));
  EXPECT_TRUE(events_.empty());
  g_object_unref(idle);
  g_object_unref(client);
}

TEST_F(UsbVideoReceiverTest, ControlMessagesBecomeChannelEvents) {
  start();
  SenderProcess sender(senderArguments({"--send", "requestQuality=720p60", "--send", "requestOrientation=landscape",
                                        "--send", "sourceRotation=-90", "--send", "capabilities=3", "--send",
                                        "senderFailed=The camera is busy.", "--send", "stopRequested"}));
  // stopRequested is the last message sent. One connection delivers in order, so once it has
  // arrived the events of the earlier messages are there too, and one wait is enough.
  ASSERT_TRUE(waitFor("stopRequested"));
  EXPECT_EQ(text(lastEvent("requestQuality"), "quality"), "720p60");
  EXPECT_EQ(text(lastEvent("requestOrientation"), "orientation"), "landscape");
  // The negative angle is passed on as it was sent, not turned into 270.
  EXPECT_EQ(integer(lastEvent("sourceRotation"), "rotation"), -90);
  EXPECT_EQ(integer(lastEvent("capabilities"), "profileMask"), 3);
  EXPECT_EQ(text(lastEvent("senderFailed"), "message"), "The camera is busy.");
}

// A sender that hears no broadcasts (the phone's browser) gets the computer's quality wish as a
// control message on its connection.
TEST_F(UsbVideoReceiverTest, AQualityWishReachesTheActiveSenderAsAControlMessage) {
  using tessaron::usbvideo::FrameType;
  start();
  GSocketClient* client = g_socket_client_new();
  GSocketConnection* phone = g_socket_client_connect_to_host(client, "127.0.0.1", port_, nullptr, nullptr);
  ASSERT_NE(phone, nullptr);
  const nlohmann::json greeting{
      {"protocol", "tessaron-usb"}, {"version", 1}, {"token", kToken}, {"video", {{"codec", "h264"}}}};
  const std::string hello = tessaron::usbvideo::encodeFrame(FrameType::hello, 0, 0, greeting.dump());
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(phone));
  // The greeting is small enough for the kernel's buffer, so this blocking write returns without
  // the receiver having to read.
  ASSERT_TRUE(g_output_stream_write_all(out, hello.data(), hello.size(), nullptr, nullptr, nullptr));

  // The frames the receiver sent, read without blocking the loop it runs on.
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(phone));
  // Bytes that do not yet make up a whole frame wait in received; finished frames collect in
  // frames and stay there for later calls.
  std::string received;
  std::vector<std::pair<FrameType, nlohmann::json>> frames;
  // Looks through the frames already parsed before it reads more, since one read may have brought
  // several. It gives up when the stream ends or fails, or after twenty reads, so an absent frame
  // fails the test instead of hanging it.
  auto readUntil = [&](FrameType wanted) {
    for (int reads = 0; reads < 20; ++reads) {
      for (const auto& frame : frames) {
        if (frame.first == wanted) return true;
      }
      char buffer[4096];
      auto reading = tessaron::gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_input_stream_read_async(in, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr, cb, data);
      });
      auto result = await(reading, 5s);
      const gssize got = g_input_stream_read_finish(in, result.result.get(), nullptr);
      if (got <= 0) return false;
      received.append(buffer, static_cast<std::size_t>(got));
      // A read may end in the middle of a frame or carry several. Each pass takes one complete
      // frame off the front: with 00 00 00 0f in bytes 4 to 7, the length is 15 and the 16-byte
      // header makes 31 bytes to wait for.
      while (received.size() >= tessaron::usbvideo::kHeaderSize) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(received.data());
        const std::size_t length = (std::size_t{bytes[4]} << 24) | (std::size_t{bytes[5]} << 16) |
                                   (std::size_t{bytes[6]} << 8) | std::size_t{bytes[7]};
        if (received.size() < tessaron::usbvideo::kHeaderSize + length) break;
        frames.emplace_back(static_cast<FrameType>(bytes[0]),
                            nlohmann::json::parse(received.substr(tessaron::usbvideo::kHeaderSize, length)));
        received.erase(0, tessaron::usbvideo::kHeaderSize + length);
      }
    }
    return false;
  };
  ASSERT_TRUE(readUntil(FrameType::welcome));
  // The welcome alone does not prove that the receiver already counts this connection as its
  // active sender, which is the one the quality wish goes to.
  ASSERT_TRUE(runUntil([&] { return receiver_.hasSender(); }, 5s));

  await(application_.invokeMethod("setSenderQuality", ValueMap{{"quality", "720p60"}}));
  ASSERT_TRUE(readUntil(FrameType::control));
  EXPECT_EQ(frames.back().second, (nlohmann::json{{"type", "setQuality"}, {"quality", "720p60"}}));
  // A quality that is not a text is answered with a platform error.
  EXPECT_THROW(await(application_.invokeMethod("setSenderQuality", ValueMap{{"quality", 5}})),
               tessaron::PlatformException);
  g_object_unref(phone);
  g_object_unref(client);
}

// The 720p30 profile is announced with 30 frames per second, then videoFormat says 60. The
// connected event must carry the newer rate, while the width still comes from the profile.
TEST_F(UsbVideoReceiverTest, AnnouncedFrameRateReplacesTheOneOfTheGreeting) {
  start();
  SenderProcess sender(senderArguments({"--send", "videoFormat=60"}));
  ASSERT_TRUE(waitFor("connected"));
  EXPECT_EQ(integer(lastEvent("connected"), "frameRate"), 60);
  EXPECT_EQ(integer(lastEvent("connected"), "width"), 1280);
}

TEST_F(UsbVideoReceiverTest, StopReceiverReportsTheEndAndFreesTextureAndPort) {
  start();
  // Copied before the stop, because the receiver has no texture id afterwards and the registry
  // lookup below needs the old one.
  auto id = *receiver_.textureId();
  SenderProcess sender(senderArguments());
  ASSERT_TRUE(waitFor("connected"));
  await(application_.invokeMethod("stopReceiver"));
  // No wait is needed: the event must already be recorded when stopReceiver has answered.
  EXPECT_EQ(text(lastEvent("disconnected"), "message"), kStopped);
  EXPECT_FALSE(receiver_.isListening());
  EXPECT_FALSE(receiver_.textureId());
  EXPECT_EQ(TextureRegistry::shared().find(id), nullptr);
  EXPECT_TRUE(canBindLoopback(port_));
  ASSERT_TRUE(sender.waitForExit());
  // Status 4 sets a connection ended by the receiver apart from a sender's own goodbye, 0, and a
  // refusal, 2.
  EXPECT_EQ(sender.exitStatus(), 4);
  // And it can listen there again at once.
  start();
  EXPECT_TRUE(receiver_.isListening());
}

struct BadStartCase {
  const char* name;
  ValueMap arguments;
};

class UsbVideoBadStartTest : public UsbVideoReceiverTest, public ::testing::WithParamInterface<BadStartCase> {};

TEST_P(UsbVideoBadStartTest, FailsWithAPlatformError) {
  EXPECT_THROW(await(startReceiver(GetParam().arguments)), tessaron::PlatformException);
  EXPECT_FALSE(receiver_.isListening());
}

// A port given as text is refused rather than converted, and zero is refused although the system
// would take it as a request for any free port.
INSTANTIATE_TEST_SUITE_P(BadStarts, UsbVideoBadStartTest,
                         ::testing::Values(BadStartCase{"NoPort", {{"token", kToken}}},
                                           BadStartCase{"TextPort", {{"port", "27383"}, {"token", kToken}}},
                                           BadStartCase{"PortZero", {{"port", 0}, {"token", kToken}}},
                                           BadStartCase{"NoToken", {{"port", 27383}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbVideoReceiverTest, BusyPortFailsWithASentence) {
  GSocket* holder = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", port_);
  // Without address reuse and with the socket listening, the port is firmly held, so the
  // receiver's own bind must fail.
  ASSERT_TRUE(g_socket_bind(holder, address, FALSE, nullptr));
  ASSERT_TRUE(g_socket_listen(holder, nullptr));
  // Caught by hand because both the code and the message are checked, which EXPECT_THROW alone
  // cannot do.
  try {
    start();
    ADD_FAILURE() << "expected the start to fail";
  } catch (const tessaron::PlatformException& e) {
    EXPECT_EQ(e.code(), "port_unavailable");
    EXPECT_THAT(e.message(),
                ::testing::StartsWith("Tessaron could not receive USB video on port " + std::to_string(port_)));
  }
  g_object_unref(address);
  g_object_unref(holder);
}

TEST_F(UsbVideoReceiverTest, PhoneSoundReachesTheSharedAudioOutput) {
  std::atomic<std::size_t> bytes{0};
  // Replaces the real output with a sink that only counts bytes, so no sound device is needed.
  // Sync is off so that buffers are taken as they come instead of at their playing time. The
  // handoff runs on a GStreamer thread, hence the atomic counter.
  tessaron::webrtc::setAudioOutputFactory([&bytes] {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "signal-handoffs", TRUE, "sync", FALSE, nullptr);
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
                       *static_cast<std::atomic<std::size_t>*>(data) += gst_buffer_get_size(buffer);
                     }),
                     &bytes);
    return sink;
  });
  start();
  SenderProcess sender(senderArguments({"--audio"}));
  ASSERT_TRUE(waitFor("connected"));
  // Half a second of 48 kHz mono 16-bit sound or more, decoded.
  EXPECT_TRUE(runUntil([&] { return bytes.load() > 48000; }, 20s));
  // Stopped before the factory is cleared and before bytes goes out of scope, since both the sink
  // and the factory refer to that local.
  receiver_.stop();
  tessaron::webrtc::setAudioOutputFactory({});
}

}  // namespace

namespace {

// Goes through the list of native sides instead of creating a receiver directly, so it fails if
// the registration is missing or carries another name.
TEST(UsbVideoNativeSideTest, RegistersItselfForTheEngineToInstall) {
  auto& sides = tessaron::engine::nativeSides();
  auto side = std::find_if(sides.begin(), sides.end(), [](const auto& s) { return s.name == "usb_video"; });
  ASSERT_NE(side, sides.end());
  // The installed receiver lives for the rest of the process, so its registry must too.
  static ChannelRegistry channels;
  tessaron::engine::Host host;
  host.channels = &channels;
  host.textures = &TextureRegistry::shared();
  side->install(host);
  EXPECT_TRUE(channels.hasHandler(ChannelSide::native, tessaron::usbvideo::kChannelName));
  MethodChannel application(tessaron::usbvideo::kChannelName, ChannelSide::application, channels);
  // Stopping a receiver that was not started is no error; it answers with an empty value. The
  // answer also shows that calls reach the installed handler.
  EXPECT_EQ(await(application.invokeMethod("stopReceiver")), Value());
}

}  // namespace
