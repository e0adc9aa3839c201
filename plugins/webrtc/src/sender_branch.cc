/*
 * Builds and runs the part of a pipeline that encodes a track, packs it into RTP and hands it to
 * webrtcbin. Samples go from the TrackSource through AppSrcFeeder into the bin's appsrc and leave
 * by the bin's src pad. buildSenderBranch links and starts a branch at once;
 * buildSenderBranchAhead runs the encoder with its output dropped until connectBranchBuiltAhead
 * links it or discardBranchBuiltAhead removes it. Building and connecting end with a wait for caps
 * that fit the codec. connectBranchBuiltAhead relies on the bin, codec and probe that
 * buildSenderBranchAhead left in the SenderBranch.
 */
#include "sender_branch.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "pipeline_util.h"
#include "tessaron/platform/log.h"
#include "tessaron/platform/timer.h"

namespace tessaron::webrtc {
namespace {

constexpr std::chrono::milliseconds kCapsWait{5000};

// Pushes a track's samples into a sender's appsrc, restamped for the peer's pipeline.
class AppSrcFeeder {
 public:
  // Holds its own reference, and the sink function in feedFrom holds the feeder, so the appsrc
  // lives as long as that function does.
  explicit AppSrcFeeder(GstElement* appsrc) : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))) {}
  ~AppSrcFeeder() {
    if (caps_) gst_caps_unref(caps_);
    gst_object_unref(appsrc_);
  }
  AppSrcFeeder(const AppSrcFeeder&) = delete;
  AppSrcFeeder& operator=(const AppSrcFeeder&) = delete;

  void push(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* sampleCaps = gst_sample_get_caps(sample);
    if (!buffer || !sampleCaps) return;
    {
      // The lock makes comparing and replacing caps_ one step should two pushes overlap. Changed
      // caps, such as a new picture size, reach the appsrc ahead of the first buffer that has
      // them.
      std::lock_guard lock(mutex_);
      if (!caps_ || !gst_caps_is_equal(caps_, sampleCaps)) {
        gst_caps_replace(&caps_, sampleCaps);
        gst_app_src_set_caps(GST_APP_SRC(appsrc_), sampleCaps);
      }
    }
    // The capture's timestamps belong to another pipeline; appsrc stamps arrival instead.
    GstBuffer* copy = gst_buffer_copy(buffer);
    // Cleared on a copy, since the sample's buffer may be shared with the track's other sinks.
    GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    // Takes ownership of the copy, so it is not released here.
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), copy);
  }

 private:
  GstElement* appsrc_;
  std::mutex mutex_;
  GstCaps* caps_ = nullptr;
};

// The bin for the branch, its payloader held to the codec's caps; throws an OperationError.
GstElement* makeSenderBin(const std::string& kind, const Codec& codec) {
  const std::string description = senderBinDescription(kind, codec);
  GError* error = nullptr;
  // TRUE gives the bin a ghost pad for the end left unlinked, the capsfilter's output: this is the
  // bin's "src" pad. The appsrc is named "src" as well, but is looked up as an element.
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (!bin) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw operationError("The " + kind + " encoder could not be built: " + text);
  }
  GstElement* capsfilter = gst_bin_get_by_name(GST_BIN(bin), "rtpcaps");
  g_object_set(capsfilter, "caps", sendCaps(codec).get(), nullptr);
  gst_object_unref(capsfilter);
  return bin;
}

}  // namespace

// The bin is left alone because the pipeline owns it; the branch has references of its own to
// appsrc and webrtcPad.
SenderBranch::~SenderBranch() {
  stopFeeding();
  if (appsrc) gst_object_unref(appsrc);
  if (webrtcPad) gst_object_unref(webrtcPad);
}

// sinkId belongs to the old source, so that sink is removed before source changes. Without an
// appsrc the source is just remembered, and startSenderBin attaches it once the bin exists.
void SenderBranch::feedFrom(std::shared_ptr<TrackSource> newSource) {
  stopFeeding();
  source = std::move(newSource);
  if (appsrc && source) {
    auto feeder = std::make_shared<AppSrcFeeder>(appsrc);
    sinkId = source->addSink([feeder](GstSample* sample) { feeder->push(sample); });
  }
}

void SenderBranch::stopFeeding() {
  if (source && sinkId) source->removeSink(sinkId);
  sinkId = 0;
}

std::string encoderDescription(const Codec& codec, int width, int height) {
  // 1280x720 is 921600 pixels and gives 2490 kbit/s. 640x360 and smaller sizes come to 622 and are
  // raised to 800; 3840x2160 comes to 22417 and is held at 8000.
  const int pixels = std::max(width * height, 640 * 360);
  const int kbps = std::clamp(pixels / 370, 800, 8000);
  char text[512];
  // x264enc takes its rate in kbit/s and vp8enc in bit/s, hence the factor of 1000 below. A codec
  // with another name than H264 gets the VP8 chain.
  if (codec.name == "H264") {
    std::snprintf(text, sizeof text,
                  "x264enc tune=zerolatency speed-preset=ultrafast sliced-threads=true bitrate=%d key-int-max=60 "
                  "vbv-buf-capacity=200 ! video/x-h264,profile=constrained-baseline,stream-format=byte-stream ! "
                  "rtph264pay config-interval=-1 aggregate-mode=zero-latency pt=%d mtu=1200",
                  kbps, codec.payloadType);
  } else {
    std::snprintf(text, sizeof text,
                  "vp8enc deadline=1 cpu-used=8 end-usage=cbr target-bitrate=%d keyframe-max-dist=60 threads=2 "
                  "lag-in-frames=0 error-resilient=default buffer-size=200 buffer-initial-size=100 "
                  "buffer-optimal-size=150 ! rtpvp8pay pt=%d picture-id-mode=15-bit mtu=1200",
                  kbps * 1000, codec.payloadType);
  }
  return text;
}

// addSenderBin finds the appsrc by the name "src" and makeSenderBin the filter by "rtpcaps", so
// the names must stay in step. The leaky queues drop their oldest buffer when the encoder lags,
// which keeps delay from building up there; the zeros switch off the byte and time limits, leaving
// the buffer count.
std::string senderBinDescription(const std::string& kind, const Codec& codec) {
  if (kind == "video") {
    return "appsrc name=src is-live=true format=time do-timestamp=true min-latency=0 ! "
           "queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 leaky=downstream ! "
           "videoconvert ! video/x-raw,format=I420 ! " +
           encoderDescription(codec, 1280, 720) + " ! capsfilter name=rtpcaps";
  }
  return "appsrc name=src is-live=true format=time do-timestamp=true min-latency=0 ! "
         "queue max-size-buffers=4 max-size-bytes=0 max-size-time=0 leaky=downstream ! "
         "audioconvert ! audioresample ! opusenc bitrate=64000 frame-size=10 ! rtpopuspay pt=" +
         std::to_string(codec.payloadType) + " mtu=1200 ! capsfilter name=rtpcaps";
}

void SenderBranch::requestKeyFrame() {
  if (!bin || kind != "video") return;
  GstPad* output = gst_element_get_static_pad(bin, "src");
  if (!output) return;
  // An upstream event is sent to a source pad: it enters at the bin's output and travels back
  // through the payloader to the encoder.
  gst_pad_send_event(output, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  gst_object_unref(output);
}

// The payload type counts because it is written into the payloader when the bin is built.
bool sameCodec(const Codec& built, const Codec& wanted) {
  return built.name == wanted.name && built.payloadType == wanted.payloadType &&
         gst_caps_is_equal(built.rtpCaps.get(), wanted.rtpCaps.get());
}

namespace {

// The bin for the codec, added to the pipeline with its appsrc taken; not yet linked or started.
void addSenderBin(SenderBranch& branch, GstElement* pipeline, const Codec& codec) {
  // Throws before the branch is touched, so a failure here leaves it as it was.
  GstElement* bin = makeSenderBin(branch.kind, codec);
  GstElement* appsrc = gst_bin_get_by_name(GST_BIN(bin), "src");
  // With block off, a push does not hold up the thread that delivers the samples.
  g_object_set(appsrc, "max-bytes", static_cast<guint64>(branch.kind == "video" ? 16 * 1024 * 1024 : 256 * 1024),
               "block", FALSE, nullptr);
  // The pipeline takes over the bin's floating reference, so branch.bin is borrowed, while
  // branch.appsrc is a reference to release.
  gst_bin_add(GST_BIN(pipeline), bin);
  branch.bin = bin;
  branch.appsrc = appsrc;
  branch.codec = codec;
}

void startSenderBin(SenderBranch& branch) {
  gst_element_sync_state_with_parent(branch.bin);
  // Makes a new feeder, which has no caps yet, so the first sample sets them on this appsrc.
  if (branch.source) branch.feedFrom(branch.source);
}

void removeSenderBin(SenderBranch& branch, GstElement* pipeline) {
  // The order matters: feeding stops, the elements go to NULL, and then the pipeline lets go of
  // the bin. Removing it earlier could drop the last reference to running elements.
  branch.stopFeeding();
  gst_element_set_state(branch.bin, GST_STATE_NULL);
  gst_bin_remove(GST_BIN(pipeline), branch.bin);
  branch.bin = nullptr;
  // The probe goes with the bin's pad, so its id is simply forgotten.
  branch.dropProbe = 0;
  gst_object_unref(branch.appsrc);
  branch.appsrc = nullptr;
}

// Links the branch's bin to a new webrtcbin sink pad, whose transceiver only sends.
void linkToWebrtc(SenderBranch& branch, GstElement* pipeline, GstElement* webrtc) {
  GstPad* pad = gst_element_request_pad_simple(webrtc, "sink_%u");
  GstPad* binPad = gst_element_get_static_pad(branch.bin, "src");
  const bool linked = pad && gst_pad_link(binPad, pad) == GST_PAD_LINK_OK;
  gst_object_unref(binPad);
  if (!linked) {
    if (pad) gst_object_unref(pad);
    removeSenderBin(branch, pipeline);
    throw operationError("The " + branch.kind + " sender could not be connected.");
  }
  // Older GStreamer releases lack this property, and setting an unknown one logs a warning.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "msid")) {
    g_object_set(pad, "msid", branch.streamId.c_str(), nullptr);
  }
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  if (transceiver) {
    // Request pads default to send-receive; a camera only sends.
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
    gst_object_unref(transceiver);
  }
  branch.webrtcPad = pad;
}

bool padCarries(GstPad* pad, const Codec& codec) {
  GstCaps* current = gst_pad_get_current_caps(pad);
  if (!current) return false;
  // Intersection rather than equality, because the payloader's caps may have fields that the
  // codec's do not name.
  const bool carries = gst_caps_can_intersect(current, sendCaps(codec).get());
  gst_caps_unref(current);
  return carries;
}

// Looks at the pad every 5 ms; caps already there end the wait without a pause. Codec and kind are
// taken by value, as the coroutine uses them after it has been suspended.
Future<void> untilPadCarries(GstPad* pad, Codec codec, std::string kind) {
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + kCapsWait;
  while (!padCarries(pad, codec)) {
    if (std::chrono::steady_clock::now() > deadline) throw operationError("The " + kind + " encoder produced nothing.");
    // Named rather than a temporary operand of co_await (GCC 12 may destroy those twice).
    auto pause = delay(std::chrono::milliseconds(5));
    co_await pause;
  }
  if (debugLoggingEnabled()) {
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    debugLog("The " + kind + " sender's caps came after " + std::to_string(waited.count()) + " ms");
  }
}

}  // namespace

Future<void> buildSenderBranch(std::shared_ptr<SenderBranch> branch, GstElement* pipeline, GstElement* webrtc,
                               Codec codec) {
  addSenderBin(*branch, pipeline, codec);
  // Linked before the start, or the encoder's first buffer could meet an unlinked pad and stop the
  // stream.
  linkToWebrtc(*branch, pipeline, webrtc);
  startSenderBin(*branch);
  auto carrying = untilPadCarries(branch->webrtcPad, codec, branch->kind);
  co_await carrying;
}

Future<void> buildSenderBranchAhead(std::shared_ptr<SenderBranch> branch, GstElement* pipeline, Codec codec) {
  addSenderBin(*branch, pipeline, codec);
  GstPad* binPad = gst_element_get_static_pad(branch->bin, "src");
  // Buffers are dropped but events pass, so the caps still settle on the pad, where the wait below
  // looks for them, and the encoder keeps running with nothing linked.
  branch->dropProbe = gst_pad_add_probe(
      binPad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
  startSenderBin(*branch);
  auto carrying = untilPadCarries(binPad, codec, branch->kind);
  gst_object_unref(binPad);
  co_await carrying;
}

Future<void> connectBranchBuiltAhead(std::shared_ptr<SenderBranch> branch, GstElement* pipeline, GstElement* webrtc) {
  linkToWebrtc(*branch, pipeline, webrtc);
  GstPad* binPad = gst_element_get_static_pad(branch->bin, "src");
  // Removed after the link is made, or a buffer could reach an unlinked pad.
  gst_pad_remove_probe(binPad, std::exchange(branch->dropProbe, 0ul));
  // The running encoder's caps go to webrtcbin now, not with its next output up to a picture later:
  // the answer waits for them. A serialized event takes the pad's stream lock, as a picture does.
  gst_pad_sticky_events_foreach(
      binPad,
      [](GstPad* pad, GstEvent** event, gpointer) -> gboolean {
        if (GstPad* peer = gst_pad_get_peer(pad)) {
          // The call takes over a reference while the pad keeps its sticky event, hence the extra
          // one.
          gst_pad_send_event(peer, gst_event_ref(*event));
          gst_object_unref(peer);
        }
        return TRUE;
      },
      nullptr);
  gst_object_unref(binPad);
  // A branch that is already fed keeps its sink, so the encoder sees no break.
  if (!branch->sinkId && branch->source) branch->feedFrom(branch->source);
  auto carrying = untilPadCarries(branch->webrtcPad, *branch->codec, branch->kind);
  co_await carrying;
}

void discardBranchBuiltAhead(SenderBranch& branch, GstElement* pipeline) {
  // After a failed link the bin is already gone, and nothing is left to remove.
  if (branch.bin) removeSenderBin(branch, pipeline);
}

}  // namespace tessaron::webrtc
