// Interoperability with an independent WebRTC stack: aiortc plays the phone.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>

#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/test_paths.h"
#include "track_source.h"
#include "webrtc_test_support.h"

namespace tessaron::testing {
namespace {

using nlohmann::json;
using webrtc::MediaDevices;
using webrtc::RTCPeerConnectionState;

// The aiortc script as a child process that speaks one JSON object per line.
class AiortcPeer {
 public:
  // The read chain starts here, so lines the script prints before the first waitFor are queued
  // rather than lost. If the process can't be started, the constructor throws and the test body
  // ends there.
  AiortcPeer(const std::string& role, const std::string& codec) {
    std::string script = tessaron::testing::sourceDirectory() + "/tests/webrtc/aiortc_peer.py";
    GError* error = nullptr;
    // Debian's interpreter, which has the aiortc package.
    process_ = g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error,
        "/usr/bin/python3", script.c_str(), "--role", role.c_str(), "--codec", codec.c_str(), nullptr);
    if (!process_) {
      // GLib's message is copied into a string before the error that owns it is freed.
      std::string text = error ? error->message : "unknown";
      if (error) g_error_free(error);
      throw std::runtime_error("aiortc peer did not start: " + text);
    }
    lines_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    readNext();
  }
  // The process is killed first and the pending read is cancelled next. A cancelled read finishes
  // with a null line, so its callback returns before it uses the object behind `self`.
  ~AiortcPeer() {
    kill();
    g_cancellable_cancel(cancel_);
    g_object_unref(lines_);
    g_object_unref(cancel_);
    g_object_unref(process_);
  }

  // Without an indent argument, dump() writes no raw line breaks: the CRLF pairs inside an SDP
  // come out as escapes. The added "\n" is therefore the only line end, and one message stays one
  // line for the script.
  void send(const json& message) {
    std::string line = message.dump() + "\n";
    // Write errors are not reported here. They show up later, when a waitFor or runUntil gets no
    // reply within its limit.
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_), line.data(), line.size(), nullptr, nullptr,
                              nullptr);
    g_output_stream_flush(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
  }

  // The next message of the given type, skipping others (kept in seen()).
  json waitFor(const std::string& type, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    json found;
    runUntil(
        [&] {
          // Messages of other types stay in pending_, so a later waitFor can still find them. If
          // "candidate" and "answer" are queued, waitFor("answer") takes the second and leaves the
          // first.
          for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if ((*it)["type"] == type) {
              // The copy comes before the erase, which destroys the queued message and invalidates
              // the iterator.
              found = *it;
              pending_.erase(it);
              return true;
            }
          }
          return false;
        },
        limit);
    // A null `found` means the limit passed, because a matching message is an object and never
    // null.
    if (found.is_null()) throw std::runtime_error("aiortc sent no " + type);
    return found;
  }

  const std::vector<json>& seen() const { return seen_; }
  // Both a test and the destructor may call this; killed_ makes the second call do nothing. The
  // exit is forced, so the script can't close its connection first.
  void kill() {
    if (!killed_) g_subprocess_force_exit(process_);
    killed_ = true;
  }

 private:
  // One read is outstanding at a time: the callback handles its line and then asks for the next.
  // Callbacks run only while the GLib main context is being iterated, so pending_ and seen_ don't
  // change in the middle of other code.
  void readNext() {
    g_data_input_stream_read_line_async(
        lines_, G_PRIORITY_DEFAULT, cancel_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<AiortcPeer*>(data);
          gsize length = 0;
          char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
          // A null line means end of stream, an error or cancellation, and the chain stops here.
          // An empty line is not null; it fails to parse and reading goes on.
          if (!line) return;
          // With exceptions turned off, text that isn't JSON gives a discarded value, so stray
          // output on stdout is skipped without ending the chain.
          auto message = json::parse(line, nullptr, false);
          g_free(line);
          if (!message.is_discarded()) {
            self->pending_.push_back(message);
            self->seen_.push_back(message);
          }
          self->readNext();
        },
        this);
  }

  GSubprocess* process_ = nullptr;
  GDataInputStream* lines_ = nullptr;
  // Created by the member initialiser, so it exists before the constructor body starts the first
  // read.
  GCancellable* cancel_ = g_cancellable_new();
  // pending_ holds what waitFor has not yet returned, while seen_ keeps every parsed message and
  // never shrinks.
  std::deque<json> pending_;
  std::vector<json> seen_;
  bool killed_ = false;
};

// `candidate` must be set. A missing mid or line index is sent as an explicit JSON null, so the
// script finds all four keys in each message.
json candidateMessage(const webrtc::RTCIceCandidate& c) {
  return json{{"type", "candidate"},
              {"candidate", *c.candidate},
              {"mid", c.sdpMid ? json(*c.sdpMid) : json(nullptr)},
              {"lineIndex", c.sdpMLineIndex ? json(*c.sdpMLineIndex) : json(nullptr)}};
}

// The parameter is the codec's name as it stands in SDP. It is passed to the script and also
// searched for in the answer.
class AiortcInteropTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { MediaDevices::useFakeDevices(true, {1920, 1080, 30}); }
  void TearDown() override { await(local.service.close()); }

  // Local candidates go to aiortc once it has the description they belong to.
  void forwardCandidates(AiortcPeer& peer) {
    // sentCandidates is a cursor into the growing list. With two sent and three gathered, a call
    // sends only index 2, so repeated calls send no candidate twice.
    for (std::size_t i = sentCandidates; i < local.candidates.size(); ++i)
      peer.send(candidateMessage(local.candidates[i]));
    sentCandidates = local.candidates.size();
  }

  ServiceProbe local;
  std::size_t sentCandidates = 0;
};

TEST_P(AiortcInteropTest, ReceiverOffersAndAiortcAnswersWithItsCamera) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  addPrivateHostAddresses();
  const std::string codec = GetParam();
  AiortcPeer phone("answer-with-camera", codec);
  await(local.createPeer());
  auto offer = await(local.service.makeOffer());
  // The offer is written to the pipe before any candidate, so the script reads the description
  // first.
  phone.send(json{{"type", "offer"}, {"sdp", offer.sdp}});
  forwardCandidates(phone);
  auto answer = phone.waitFor("answer");
  std::string sdp = answer["sdp"];
  // An rtpmap line names the codec with its RTP clock rate, as in "H264/90000", so this finds the
  // codec only where the answer really maps it.
  EXPECT_THAT(sdp, ::testing::HasSubstr(codec + "/90000"));
  await(local.service.acceptAnswer(sdp));
  ASSERT_TRUE(runUntil(
      [&] {
        // More candidates can be gathered while the connection is being set up, so each check of
        // the condition first passes on the new ones.
        forwardCandidates(phone);
        return local.reached(RTCPeerConnectionState::kConnected);
      },
      std::chrono::seconds(20)));
  ASSERT_TRUE(runUntil(
      [&] {
        for (auto& stream : local.remoteStreams) {
          // The inner loop returns at once, so the first video track found decides the result.
          // Streams without a video track are passed over.
          for (auto& track : stream->getVideoTracks()) return track->source()->samplesDelivered() >= 30;
        }
        return false;
      },
      std::chrono::seconds(20)));

  // Only the H264 instance goes on to this part; the VP8 instance ends once 30 samples have
  // arrived.
  if (codec == "H264") {
    // The phone's process dies without a goodbye.
    auto killedAt = std::chrono::steady_clock::now();
    phone.kill();
    ASSERT_TRUE(runUntil(
        [&] {
          // Either state counts as noticing the loss. The condition sends nothing, as the process
          // at the other end of the pipe is gone.
          return local.reached(RTCPeerConnectionState::kDisconnected) || local.reached(RTCPeerConnectionState::kFailed);
        },
        std::chrono::seconds(60)));
    // The measured time is only printed. The sole bound on it is the 60-second limit above.
    auto noticed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killedAt);
    std::printf("The killed aiortc peer was noticed after %lld ms.\n", static_cast<long long>(noticed.count()));
  }
}

TEST_P(AiortcInteropTest, CameraAnswersAnAiortcOffer) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  addPrivateHostAddresses();
  const std::string codec = GetParam();
  await(local.service.openCamera(true, CameraQualityProfile::p720p30, false));
  await(local.createPeer());
  // The camera is opened and its tracks are added before the offer is accepted, so the answer can
  // already describe the video to be sent.
  await(local.service.addLocalTracks());
  AiortcPeer phone("offer-to-receive", codec);
  auto offer = phone.waitFor("offer");
  auto answer = await(local.service.acceptOffer(offer["sdp"].get<std::string>()));
  EXPECT_THAT(answer.sdp, ::testing::HasSubstr(codec + "/90000"));
  phone.send(json{{"type", "answer"}, {"sdp", answer.sdp}});
  forwardCandidates(phone);
  // Declared outside the condition so that the failure message can print the last count.
  int frames = 0;
  ASSERT_TRUE(runUntil(
      [&] {
        forwardCandidates(phone);
        // The whole history is read again each time and the last "frames" message wins: counts of
        // 10, 22 and 31 leave 31, which ends the wait. Indexing a const json needs the key to
        // exist, so each message from the script must have a "type".
        for (auto& m : phone.seen()) {
          if (m["type"] == "frames") frames = m["count"];
        }
        return frames >= 30;
      },
      std::chrono::seconds(30)))
      << "aiortc decoded " << frames << " frames";
  EXPECT_TRUE(local.reached(RTCPeerConnectionState::kConnected));
}

// The codec name becomes the end of the test's name, which may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, AiortcInteropTest, ::testing::Values("H264", "VP8"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tessaron::testing
