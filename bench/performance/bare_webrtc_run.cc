/*
 * Measures a plain webrtcbin link between two processes. The calling process forks a sender, and
 * the two trade an offer, an answer and ICE candidates as lines over a socket pair. Each side runs
 * a polling loop that reads those lines and turns the default main context, while GStreamer's own
 * threads move the pictures. On the receiving side every picture is logged once when decoded and
 * once when drawn, and those two logs feed the figures. Callbacks from GStreamer's threads touch
 * only atomics, the logs, the pipeline and the channel's locked send.
 */
#include "bare_webrtc_run.h"

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "../../plugins/webrtc/src/codec_choice.h"
#include "../../plugins/webrtc/src/remote_decoder.h"
#include "../../plugins/webrtc/src/sender_branch.h"
#include "frame_log.h"
#include "measured_span.h"
#include "run_figures.h"
#include "stamped_pictures.h"
#include "tessaron/bench/figures.h"
#include "tessaron/bench/line_channel.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/capture_stamp.h"
#include "tessaron/webrtc/decode_chain.h"
#include "tessaron/webrtc/peer_connection.h"
#include "window_manager.h"

namespace tessaron::bench {
namespace {

// Ends the calling process with status 1 when no pipeline can be built, so callers need not check
// for null.
GstElement* launch(const std::string& description) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    std::fprintf(stderr, "bare pipeline: %s\n", error ? error->message : "?");
    std::exit(1);
  }
  return pipeline;
}

// The session description takes over the parsed SDP message, so the caller frees only the result,
// with gst_webrtc_session_description_free.
GstWebRTCSessionDescription* description(const std::string& text, GstWebRTCSDPType type) {
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new_from_text(text.c_str(), &sdp);
  return gst_webrtc_session_description_new(type, sdp);
}

// An SDP text has many lines; it still fits the one-line messages of LineChannel because send
// escapes the line breaks.
std::string textOf(const GstWebRTCSessionDescription* description) {
  gchar* text = gst_sdp_message_as_text(description->sdp);
  std::string result = text;
  g_free(text);
  return result;
}

// Runs one of webrtcbin's actions that answer through a promise, and waits for it.
GstWebRTCSessionDescription* create(GstElement* peer, const char* action, const char* field) {
  // The wait blocks until webrtcbin has replied. gst_structure_get hands out a copy, so the result
  // outlives the promise and belongs to the caller.
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(peer, action, nullptr, promise);
  gst_promise_wait(promise);
  GstWebRTCSessionDescription* result = nullptr;
  gst_structure_get(gst_promise_get_reply(promise), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &result, nullptr);
  gst_promise_unref(promise);
  return result;
}

// Returns once webrtcbin has answered, so the next negotiation step can build on this one. The
// description stays the caller's to free.
void setDescription(GstElement* peer, const char* action, GstWebRTCSessionDescription* description) {
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(peer, action, description, promise);
  gst_promise_wait(promise);
  gst_promise_unref(promise);
}

// The handler runs on a thread of webrtcbin, possibly while the polling loop sends an offer or
// answer; the lock in LineChannel::send keeps the lines whole. The channel must outlive the
// running pipeline.
void tradeCandidates(GstElement* peer, LineChannel& channel) {
  g_signal_connect(peer, "on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                     static_cast<LineChannel*>(data)->send("candidate", std::to_string(mline) + " " + candidate);
                   }),
                   &channel);
}

void addCandidate(GstElement* peer, const std::string& text) {
  const auto space = text.find(' ');
  g_signal_emit_by_name(peer, "add-ice-candidate", static_cast<guint>(std::stoul(text.substr(0, space))),
                        text.substr(space + 1).c_str());
}

// One pass over the default main context without blocking, then a sleep of 1 ms so that the loops
// around it don't take a whole core and distort the CPU figures.
void iterate() {
  g_main_context_iteration(nullptr, FALSE);
  g_usleep(1000);
}

// The sender process: offers once webrtcbin asks, then streams until killed.
[[noreturn]] void runSender(int fd, const CameraQualityProfile& q) {
  gst_init(nullptr, nullptr);
  LineChannel channel(fd);
  // The caps our sender holds its payloader to: the level is left free, as 1080p needs.
  const webrtc::Codec codec{"H264", 96, webrtc::defaultRtpCaps("H264", 96)};
  gchar* caps = gst_caps_to_string(webrtc::sendCaps(codec).get());
  // The stamp sits before the queue, so time spent waiting for the encoder counts as latency. Only
  // the limit of two buffers applies, as zero switches the others off; when the encoder lags, the
  // oldest picture is dropped and no backlog builds up.
  GstElement* pipeline =
      launch("videotestsrc is-live=true pattern=smpte horizontal-speed=4 ! video/x-raw,format=I420,width=" +
             std::to_string(q.width) + ",height=" + std::to_string(q.height) + ",framerate=" + std::to_string(q.fps) +
             "/1,pixel-aspect-ratio=1/1 ! identity name=stamp ! "
             "queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 leaky=downstream ! " +
             webrtc::encoderDescription(codec, q.width, q.height) + " ! " + caps +
             " ! webrtcbin name=peer bundle-policy=max-bundle latency=" +
             std::to_string(webrtc::PeerConnectionTuning::shared().jitterBufferMs));
  g_free(caps);
  GstElement* stamp = gst_bin_get_by_name(GST_BIN(pipeline), "stamp");
  webrtc::stampPicturesLeaving(stamp);
  gst_object_unref(stamp);
  GstElement* peer = gst_bin_get_by_name(GST_BIN(pipeline), "peer");
  // The handler only raises a flag. Making the offer there would mean waiting for a promise on a
  // thread that webrtcbin may need to answer it. It is static because the handler captures
  // nothing.
  static std::atomic<bool> negotiationNeeded{false};
  g_signal_connect(peer, "on-negotiation-needed", G_CALLBACK(+[](GstElement*, gpointer) { negotiationNeeded = true; }),
                   nullptr);
  tradeCandidates(peer, channel);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  for (;;) {
    // The flag is cleared before the offer is made, so a request that arrives meanwhile leads to
    // another round.
    if (negotiationNeeded.exchange(false)) {
      GstWebRTCSessionDescription* offer = create(peer, "create-offer", "offer");
      setDescription(peer, "set-local-description", offer);
      channel.send("offer", textOf(offer));
      gst_webrtc_session_description_free(offer);
    }
    for (auto& [kind, text] : channel.poll()) {
      if (kind == "answer") {
        GstWebRTCSessionDescription* answer = description(text, GST_WEBRTC_SDP_TYPE_ANSWER);
        setDescription(peer, "set-remote-description", answer);
        gst_webrtc_session_description_free(answer);
      } else if (kind == "candidate") {
        addCandidate(peer, text);
      }
    }
    iterate();
  }
}

// Shared by the main loop and the streaming threads, which reach it through a raw pointer; it must
// stay in place until the pipeline is stopped. A firstDecodedUs of 0 means that no picture has
// been decoded yet.
struct Receiver {
  GstElement* pipeline = nullptr;
  FrameLog decoded;
  FrameLog drawn;
  std::atomic<std::int64_t> firstDecodedUs{0};
};

// Decodes what arrives with our decode chain and draws it, unscaled, with ximagesink.
void decodeAndDraw(GstElement*, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  auto* receiver = static_cast<Receiver*>(data);
  GstElement* decode =
      webrtc::makeDecodeBin(webrtc::EncodedMedia::kH264, webrtc::depayloaderDescription(webrtc::EncodedMedia::kH264));
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* sink = gst_element_factory_make("ximagesink", nullptr);
  // Without sync the sink draws each picture on arrival and does not hold it for its timestamp, so
  // the drawn log shows no wait added by the sink.
  g_object_set(sink, "sync", FALSE, "qos", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(receiver->pipeline), decode, convert, sink, nullptr);
  gst_element_link_many(decode, convert, sink, nullptr);
  GstPad* decoded = gst_element_get_static_pad(decode, "src");
  logPicturesPassing(decoded, receiver->decoded);
  gst_pad_add_probe(
      decoded, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        std::int64_t none = 0;
        // Stores the time only while the value is still 0, so later pictures leave the first one's
        // time alone. A failed exchange overwrites none, which is why it is made anew on each
        // call.
        static_cast<Receiver*>(data)->firstDecodedUs.compare_exchange_strong(none, g_get_monotonic_time());
        return GST_PAD_PROBE_OK;
      },
      receiver, nullptr);
  gst_object_unref(decoded);
  logPicturesRenderedBy(sink, receiver->drawn);
  // The elements start from the sink upwards, and the incoming pad is linked last, so no data
  // reaches an element that is not yet running.
  for (GstElement* element : {sink, convert, decode}) gst_element_sync_state_with_parent(element);
  GstPad* into = gst_element_get_static_pad(decode, "sink");
  gst_pad_link(pad, into);
  gst_object_unref(into);
}

}  // namespace

// Returns 0 only when the note is empty. Without a socket pair it returns 1 at once and reports
// nothing; later failures are still reported, with the reason in the note.
int runBareWebrtc(const CameraQualityProfile& quality, double seconds, const std::string& senderNamespace) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 1;
  // Forks before either side calls gst_init here, because threads do not survive into a forked
  // child. Each process then sets up GStreamer for itself.
  const pid_t sender = fork();
  if (sender == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the run
    close(fds[0]);
    try {
      // Never left: the sender streams until it is killed.
      const testing::ScopedNetworkNamespace inSenderNamespace(senderNamespace);
      runSender(fds[1], quality);
    } catch (const std::exception&) {
      // _exit skips the exit handlers and output buffers copied from the parent. The parent does
      // not watch for this status; it runs into its 30 s limit.
      _exit(3);
    }
  }
  close(fds[1]);
  testing::ensureXvfb();
  ensureWindowManager();
  gst_init(nullptr, nullptr);
  LineChannel channel(fds[0]);
  RunFigures figures;
  Receiver receiver;
  receiver.pipeline = gst_pipeline_new("bare-receiver");
  GstElement* peer = gst_element_factory_make("webrtcbin", "peer");
  gst_util_set_object_arg(G_OBJECT(peer), "bundle-policy", "max-bundle");
  g_object_set(peer, "latency", webrtc::PeerConnectionTuning::shared().jitterBufferMs, nullptr);
  // The bin takes over the floating reference; the extra one keeps peer valid here until the unref
  // at the end.
  gst_bin_add(GST_BIN(receiver.pipeline), GST_ELEMENT(gst_object_ref(peer)));
  g_signal_connect(peer, "pad-added", G_CALLBACK(decodeAndDraw), &receiver);
  tradeCandidates(peer, channel);
  gst_element_set_state(receiver.pipeline, GST_STATE_PLAYING);

  std::int64_t joinedUs = 0;
  const double deadline = monotonicSeconds() + 30;
  // Ends when the decoder's probe, on a streaming thread, has set the time, or at the deadline,
  // which covers negotiation as well.
  while (receiver.firstDecodedUs == 0 && monotonicSeconds() < deadline) {
    for (auto& [kind, text] : channel.poll()) {
      if (kind == "offer") {
        joinedUs = g_get_monotonic_time();
        GstWebRTCSessionDescription* offer = description(text, GST_WEBRTC_SDP_TYPE_OFFER);
        setDescription(peer, "set-remote-description", offer);
        gst_webrtc_session_description_free(offer);
        GstWebRTCSessionDescription* answer = create(peer, "create-answer", "answer");
        setDescription(peer, "set-local-description", answer);
        channel.send("answer", textOf(answer));
        gst_webrtc_session_description_free(answer);
      } else if (kind == "candidate") {
        addCandidate(peer, text);
      }
    }
    iterate();
  }
  if (receiver.firstDecodedUs == 0) {
    figures.note = "no picture within 30 s";
  } else {
    // Counted from the arrival of the offer: an offer at 5,000,000 µs and a first picture at
    // 5,420,000 µs give 420 ms.
    figures.joinToFirstFrameMs = static_cast<double>(receiver.firstDecodedUs - joinedUs) / 1000.0;
    const double settleUntil = monotonicSeconds() + 3;
    while (monotonicSeconds() < settleUntil) iterate();
    // The callback keeps the main context turning for the span and still takes late candidates,
    // including those that waited in the socket during the 3 s of settling.
    measureSpan(figures, receiver.decoded, &receiver.drawn, sender, quality.fps, seconds, [&](double span) {
      const double until = monotonicSeconds() + span;
      while (monotonicSeconds() < until) {
        for (auto& [kind, text] : channel.poll()) {
          if (kind == "candidate") addCandidate(peer, text);
        }
        iterate();
      }
    });
  }
  // The sender's loop has no way out, so it is killed, then waited for so that no zombie remains.
  kill(sender, SIGKILL);
  waitpid(sender, nullptr, 0);
  // Stops the streaming threads before the receiver and its logs go out of scope.
  gst_element_set_state(receiver.pipeline, GST_STATE_NULL);
  gst_object_unref(peer);
  gst_object_unref(receiver.pipeline);
  reportFigures(figures);
  return figures.note.empty() ? 0 : 1;
}

}  // namespace tessaron::bench
