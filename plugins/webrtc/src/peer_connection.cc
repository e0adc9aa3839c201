#include "tessaron/webrtc/peer_connection.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "pipeline_util.h"
#include "sdp_text.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/log.h"
#include "tessaron/platform/main_loop.h"
#include "tessaron/platform/timer.h"
#include "tessaron/webrtc/audio_output.h"
#include "tessaron/webrtc/webrtc_plugin.h"
#include "track_source.h"

namespace tessaron::webrtc {

PeerConnectionTuning& PeerConnectionTuning::shared() {
  static PeerConnectionTuning tuning;
  return tuning;
}

std::string toString(RTCPeerConnectionState state) {
  switch (state) {
    case RTCPeerConnectionState::kNew:
      return "new";
    case RTCPeerConnectionState::kConnecting:
      return "connecting";
    case RTCPeerConnectionState::kConnected:
      return "connected";
    case RTCPeerConnectionState::kDisconnected:
      return "disconnected";
    case RTCPeerConnectionState::kFailed:
      return "failed";
    case RTCPeerConnectionState::kClosed:
      return "closed";
  }
  return "new";
}

std::string toString(RTCIceConnectionState state) {
  switch (state) {
    case RTCIceConnectionState::kNew:
      return "new";
    case RTCIceConnectionState::kChecking:
      return "checking";
    case RTCIceConnectionState::kConnected:
      return "connected";
    case RTCIceConnectionState::kCompleted:
      return "completed";
    case RTCIceConnectionState::kFailed:
      return "failed";
    case RTCIceConnectionState::kDisconnected:
      return "disconnected";
    case RTCIceConnectionState::kClosed:
      return "closed";
  }
  return "new";
}

std::string toString(RTCIceGatheringState state) {
  switch (state) {
    case RTCIceGatheringState::kNew:
      return "new";
    case RTCIceGatheringState::kGathering:
      return "gathering";
    case RTCIceGatheringState::kComplete:
      return "complete";
  }
  return "new";
}

std::string toString(RTCSignalingState state) {
  switch (state) {
    case RTCSignalingState::kStable:
      return "stable";
    case RTCSignalingState::kHaveLocalOffer:
      return "have-local-offer";
    case RTCSignalingState::kHaveRemoteOffer:
      return "have-remote-offer";
    case RTCSignalingState::kHaveLocalPranswer:
      return "have-local-pranswer";
    case RTCSignalingState::kHaveRemotePranswer:
      return "have-remote-pranswer";
    case RTCSignalingState::kClosed:
      return "closed";
  }
  return "stable";
}

namespace {

using StructurePtr = std::shared_ptr<GstStructure>;

constexpr std::chrono::milliseconds kCapsWait{5000};

RTCPeerConnectionState mapConnectionState(GstWebRTCPeerConnectionState s) {
  switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return RTCPeerConnectionState::kNew;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return RTCPeerConnectionState::kConnecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return RTCPeerConnectionState::kConnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return RTCPeerConnectionState::kDisconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return RTCPeerConnectionState::kFailed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return RTCPeerConnectionState::kClosed;
  }
  return RTCPeerConnectionState::kNew;
}

RTCIceConnectionState mapIceState(GstWebRTCICEConnectionState s) {
  switch (s) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
      return RTCIceConnectionState::kNew;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return RTCIceConnectionState::kChecking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return RTCIceConnectionState::kConnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return RTCIceConnectionState::kCompleted;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return RTCIceConnectionState::kFailed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return RTCIceConnectionState::kDisconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return RTCIceConnectionState::kClosed;
  }
  return RTCIceConnectionState::kNew;
}

RTCIceGatheringState mapGatheringState(GstWebRTCICEGatheringState s) {
  switch (s) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW:
      return RTCIceGatheringState::kNew;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
      return RTCIceGatheringState::kGathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
      return RTCIceGatheringState::kComplete;
  }
  return RTCIceGatheringState::kNew;
}

RTCSignalingState mapSignalingState(GstWebRTCSignalingState s) {
  switch (s) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE:
      return RTCSignalingState::kStable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
      return RTCSignalingState::kClosed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
      return RTCSignalingState::kHaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
      return RTCSignalingState::kHaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
      return RTCSignalingState::kHaveLocalPranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
      return RTCSignalingState::kHaveRemotePranswer;
  }
  return RTCSignalingState::kStable;
}

MediaException operationError(const std::string& message) { return MediaException("OperationError", message); }

// Runs a webrtcbin action with a promise and resolves with its reply (possibly empty).
Future<StructurePtr> withPromise(const std::function<void(GstPromise*)>& emit, std::string what) {
  auto completer = std::make_shared<Completer<StructurePtr>>();
  struct Context {
    std::shared_ptr<Completer<StructurePtr>> completer;
    std::string what;
  };
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer data) {
        auto* context = static_cast<Context*>(data);
        if (gst_promise_wait(p) != GST_PROMISE_RESULT_REPLIED) {
          context->completer->completeError(operationError(context->what + " was interrupted."));
          return;
        }
        const GstStructure* reply = gst_promise_get_reply(p);
        if (reply && gst_structure_has_field(reply, "error")) {
          GError* error = nullptr;
          gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
          std::string text = error && error->message ? error->message : "unknown error";
          if (error) g_error_free(error);
          context->completer->completeError(operationError(context->what + " failed: " + text));
          return;
        }
        StructurePtr copy(reply ? gst_structure_copy(reply) : gst_structure_new_empty("reply"), gst_structure_free);
        context->completer->complete(copy);
      },
      new Context{completer, std::move(what)}, [](gpointer data) { delete static_cast<Context*>(data); });
  emit(promise);
  gst_promise_unref(promise);
  return completer->future();
}

// What a sender encodes with, as negotiated or chosen.
struct Codec {
  std::string name;  // "H264", "VP8", "OPUS"
  int payloadType = 0;
  GstCaps* rtpCaps = nullptr;  // owned
};

GstCaps* defaultRtpCaps(const std::string& name, int pt) {
  if (name == "H264") {
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
                               "H264", "clock-rate", G_TYPE_INT, 90000, "payload", G_TYPE_INT, pt, "packetization-mode",
                               G_TYPE_STRING, "1", "profile-level-id", G_TYPE_STRING, "42e01f",
                               "level-asymmetry-allowed", G_TYPE_STRING, "1", nullptr);
  }
  if (name == "VP8") {
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
                               "VP8", "clock-rate", G_TYPE_INT, 90000, "payload", G_TYPE_INT, pt, nullptr);
  }
  return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name", G_TYPE_STRING,
                             "OPUS", "clock-rate", G_TYPE_INT, 48000, "payload", G_TYPE_INT, pt, "encoding-params",
                             G_TYPE_STRING, "2", nullptr);
}

// Caps a receive-only transceiver offers: H.264 constrained baseline and VP8, or Opus.
GstCaps* receiveCaps(const std::string& kind) {
  auto withFeedback = [](GstCaps* caps) {
    GstStructure* s = gst_caps_get_structure(caps, 0);
    gst_structure_set(s, "rtcp-fb-nack", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-nack-pli", G_TYPE_BOOLEAN, TRUE,
                      "rtcp-fb-ccm-fir", G_TYPE_BOOLEAN, TRUE, nullptr);
    return caps;
  };
  if (kind == "video") {
    GstCaps* caps = withFeedback(defaultRtpCaps("H264", 102));
    gst_caps_append(caps, withFeedback(defaultRtpCaps("VP8", 96)));
    return caps;
  }
  GstCaps* caps = defaultRtpCaps("OPUS", 111);
  gst_structure_set(gst_caps_get_structure(caps, 0), "minptime", G_TYPE_STRING, "10", "useinbandfec", G_TYPE_STRING,
                    "1", nullptr);
  return caps;
}

// The fmtp parameters of one payload type of a media section.
FormatParameters formatParameters(const GstSDPMedia* media, int pt) {
  std::vector<std::string> values;
  for (guint i = 0;; ++i) {
    const gchar* value = gst_sdp_media_get_attribute_val_n(media, "fmtp", i);
    if (!value) break;
    values.emplace_back(value);
  }
  return formatParametersOf(values, pt);
}

// The codec to send on an offered media section: by default H.264 constrained baseline in
// packetization mode 1 first, then VP8 (video); Opus (audio).
std::optional<Codec> chooseCodec(const GstSDPMedia* media, const std::string& kind) {
  std::map<std::string, Codec> offered;
  for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
    const auto payloadType = payloadTypeOf(gst_sdp_media_get_format(media, i));
    if (!payloadType) continue;
    const int pt = *payloadType;
    GstCaps* caps = gst_sdp_media_get_caps_from_media(media, pt);
    if (!caps) continue;
    GstStructure* s = gst_caps_get_structure(caps, 0);
    const gchar* name = gst_structure_get_string(s, "encoding-name");
    std::string encoding = name ? name : "";
    for (auto& c : encoding) c = static_cast<char>(g_ascii_toupper(c));
    if (!offered.count(encoding)) {
      if (kind == "video" && encoding == "H264") {
        auto parameters = formatParameters(media, pt);
        std::string profile = parameters.count("profile-level-id") ? parameters["profile-level-id"] : "42e01f";
        if (parameters["packetization-mode"] == "1" && isConstrainedBaseline(profile)) {
          GstCaps* out = defaultRtpCaps("H264", pt);
          gst_structure_set(gst_caps_get_structure(out, 0), "profile-level-id", G_TYPE_STRING, profile.c_str(),
                            nullptr);
          if (parameters["level-asymmetry-allowed"] != "1") {
            gst_structure_remove_field(gst_caps_get_structure(out, 0), "level-asymmetry-allowed");
          }
          offered[encoding] = Codec{"H264", pt, out};
        }
      } else if ((kind == "video" && encoding == "VP8") || (kind == "audio" && encoding == "OPUS")) {
        offered[encoding] = Codec{encoding, pt, defaultRtpCaps(encoding, pt)};
      }
    }
    gst_caps_unref(caps);
  }
  std::vector<std::string> preference =
      kind == "audio" ? std::vector<std::string>{"OPUS"} : PeerConnectionTuning::shared().videoCodecPreference;
  std::optional<Codec> chosen;
  for (const auto& name : preference) {
    auto it = offered.find(name);
    if (it != offered.end() && !chosen) {
      chosen = it->second;
      offered.erase(it);
    }
  }
  for (auto& [name, codec] : offered) gst_caps_unref(codec.rtpCaps);
  return chosen;
}

std::string mediaDirection(const GstSDPMedia* media) {
  for (const char* d : {"sendrecv", "sendonly", "recvonly", "inactive"}) {
    if (gst_sdp_media_get_attribute_val(media, d)) return d;
  }
  return "sendrecv";
}

std::string encoderDescription(const Codec& codec, int width, int height) {
  int pixels = std::max(width * height, 640 * 360);
  // About 2.5 Mbit/s at 720p and 5 Mbit/s at 1080p, plenty on a local network.
  int kbps = std::clamp(pixels / 370, 800, 8000);
  char text[512];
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

// The payload types of this side's latest offer, with their caps. rtpbin asks for them on its
// streaming threads.
class OfferedPayloads {
 public:
  ~OfferedPayloads() { clear(); }

  void replace(const GstSDPMessage* sdp) {
    std::lock_guard lock(mutex_);
    clear();
    for (guint i = 0; sdp && i < gst_sdp_message_medias_len(sdp); ++i) {
      const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
      for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
        const guint pt = static_cast<guint>(std::atoi(gst_sdp_media_get_format(media, f)));
        GstCaps* caps = gst_sdp_media_get_caps_from_media(media, static_cast<gint>(pt));
        if (!caps) continue;
        // The SDP conversion names its caps "application/x-unknown".
        gst_structure_set_name(gst_caps_get_structure(caps, 0), "application/x-rtp");
        if (!caps_.emplace(pt, caps).second) gst_caps_unref(caps);
      }
    }
  }

  // A new reference, or nullptr for a payload type we did not offer.
  GstCaps* lookup(guint pt) {
    std::lock_guard lock(mutex_);
    auto it = caps_.find(pt);
    return it == caps_.end() ? nullptr : gst_caps_ref(it->second);
  }

 private:
  void clear() {
    for (auto& [pt, caps] : caps_) gst_caps_unref(caps);
    caps_.clear();
  }

  std::mutex mutex_;
  std::map<guint, GstCaps*> caps_;
};

}  // namespace

// One outgoing track: the sender object, its encoding branch and the webrtcbin pad it feeds.
struct SenderBranch {
  std::shared_ptr<RTCRtpSender> sender;
  std::string kind;
  std::string streamId;
  std::shared_ptr<MediaStreamTrack> track;
  std::shared_ptr<TrackSource> source;
  int sinkId = 0;
  GstElement* bin = nullptr;
  GstElement* appsrc = nullptr;  // owned reference
  GstPad* webrtcPad = nullptr;   // owned reference
  std::optional<Codec> codec;
  int mline = -1;
  ~SenderBranch() {
    if (source && sinkId) source->removeSink(sinkId);
    if (appsrc) gst_object_unref(appsrc);
    if (webrtcPad) gst_object_unref(webrtcPad);
    if (codec && codec->rtpCaps) gst_caps_unref(codec->rtpCaps);
  }
};

// Pushes a track's samples into a sender's appsrc, restamped for the peer's pipeline.
struct AppSrcFeeder {
  GstElement* appsrc;
  GstCaps* caps = nullptr;
  std::mutex mutex;
  explicit AppSrcFeeder(GstElement* src) : appsrc(GST_ELEMENT(gst_object_ref(src))) {}
  ~AppSrcFeeder() {
    if (caps) gst_caps_unref(caps);
    gst_object_unref(appsrc);
  }
  void push(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* sampleCaps = gst_sample_get_caps(sample);
    if (!buffer || !sampleCaps) return;
    {
      std::lock_guard lock(mutex);
      if (!caps || !gst_caps_is_equal(caps, sampleCaps)) {
        gst_caps_replace(&caps, sampleCaps);
        gst_app_src_set_caps(GST_APP_SRC(appsrc), sampleCaps);
      }
    }
    // The capture's timestamps belong to another pipeline; appsrc stamps arrival instead.
    GstBuffer* copy = gst_buffer_copy(buffer);
    GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(appsrc), copy);
  }
};

class RTCPeerConnection::Impl : public std::enable_shared_from_this<Impl> {
 public:
  ~Impl() {
    if (busWatch_) g_source_remove(busWatch_);
    senders_.clear();
    if (webrtc_) gst_object_unref(webrtc_);
    if (pipeline_) shutDownPipeline(pipeline_).ignore();
  }

  void build(const engine::ValueMap& configuration) {
    ensureMediaEngine();
    if (auto it = configuration.find("sdpSemantics"); it != configuration.end()) {
      auto text = it->second.getIf<std::string>();
      if (text && *text != "unified-plan") {
        throw MediaException("NotSupportedError", "Only unified-plan session descriptions are supported.");
      }
    }
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!webrtc_) throw MediaException("NotSupportedError", "The WebRTC element is not installed.");
    gst_object_ref_sink(webrtc_);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    auto& tuning = PeerConnectionTuning::shared();
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", tuning.jitterBufferMs,
                 nullptr);
    if (auto it = configuration.find("iceServers"); it != configuration.end()) {
      if (auto list = it->second.getIf<engine::ValueList>()) {
        for (const auto& server : *list) applyIceServer(server);
      }
    }
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (ice) {
      GObject* agent = nullptr;
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
      if (agent) {
        // No UPnP discovery on the user's network; keep-alives that expect an answer, so a peer
        // that vanished is noticed.
        g_object_set(agent, "upnp", FALSE, "keepalive-conncheck", TRUE, nullptr);
        g_object_unref(agent);
      }
      for (const auto& address : tuning.extraHostAddresses) {
        gboolean added = FALSE;
        g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
      }
      gst_object_unref(ice);
    }
    acceptEveryOfferedPayloadType();
    connect("on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
              post(data, [mline, line = std::string(candidate)](Impl& self) { self.localCandidate(mline, line); });
            }));
    connect("on-negotiation-needed", G_CALLBACK(+[](GstElement*, gpointer data) {
              post(data, [](Impl& self) {
                if (auto owner = self.owner_.lock(); owner && owner->onRenegotiationNeeded)
                  owner->onRenegotiationNeeded();
              });
            }));
    connect("notify::connection-state", G_CALLBACK(+[](GstElement* element, GParamSpec*, gpointer data) {
              GstWebRTCPeerConnectionState s;
              g_object_get(element, "connection-state", &s, nullptr);
              post(data, [state = mapConnectionState(s)](Impl& self) { self.transportStateChanged(state); });
            }));
    connect("notify::ice-connection-state", G_CALLBACK(+[](GstElement* element, GParamSpec*, gpointer data) {
              GstWebRTCICEConnectionState s;
              g_object_get(element, "ice-connection-state", &s, nullptr);
              post(data, [state = mapIceState(s)](Impl& self) {
                self.iceState_ = state;
                if (auto owner = self.owner_.lock(); owner && owner->onIceConnectionState)
                  owner->onIceConnectionState(state);
              });
            }));
    connect("notify::ice-gathering-state", G_CALLBACK(+[](GstElement* element, GParamSpec*, gpointer data) {
              GstWebRTCICEGatheringState s;
              g_object_get(element, "ice-gathering-state", &s, nullptr);
              post(data, [state = mapGatheringState(s)](Impl& self) { self.setGatheringState(state); });
            }));
    connect("notify::signaling-state", G_CALLBACK(+[](GstElement* element, GParamSpec*, gpointer data) {
              GstWebRTCSignalingState s;
              g_object_get(element, "signaling-state", &s, nullptr);
              post(data, [state = mapSignalingState(s)](Impl& self) {
                self.signalingState_ = state;
                if (auto owner = self.owner_.lock(); owner && owner->onSignalingState) owner->onSignalingState(state);
              });
            }));
    connect("pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
              auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock();
              if (self && GST_PAD_DIRECTION(pad) == GST_PAD_SRC) self->remotePadAdded(pad);
            }));
    GstBus* bus = gst_element_get_bus(pipeline_);
    busWatch_ = gst_bus_add_watch_full(
        bus, G_PRIORITY_DEFAULT,
        [](GstBus*, GstMessage* message, gpointer data) -> gboolean {
          if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            std::string text = describeBusError(message);
            g_log("Tessaron", G_LOG_LEVEL_DEBUG, "WebRTC pipeline error from %s: %s", GST_OBJECT_NAME(message->src),
                  text.c_str());
            if (auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock()) self->pipelineFailed();
          }
          return G_SOURCE_CONTINUE;
        },
        new std::weak_ptr<Impl>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
    gst_object_unref(bus);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      throw operationError("The WebRTC pipeline could not start.");
    }
  }

  // ---- descriptions ----

  Future<RTCSessionDescription> createOffer(engine::ValueMap options) {
    auto self = shared_from_this();
    requireOpen();
    for (auto& branch : senders_) {
      if (!branch->bin && branch->track) {
        // Named rather than temporary operands of co_await (GCC 12 may destroy those twice).
        Codec codec = defaultCodecFor(branch->kind);
        auto building = buildSender(branch, codec);
        co_await building;
      }
    }
    for (const char* kind : {"audio", "video"}) {
      std::string key = std::string("offerToReceive") + (kind[0] == 'a' ? "Audio" : "Video");
      auto it = options.find(key);
      bool wantsReceive = it != options.end() && it->second.getIf<bool>() && *it->second.getIf<bool>();
      if (wantsReceive && !hasTransceiverOfKind(kind)) addReceiveTransceiver(kind);
    }
    std::function<void(GstPromise*)> emit = [this](GstPromise* promise) {
      g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
    };
    auto creating = withPromise(emit, "Creating the offer");
    auto reply = co_await creating;
    co_return descriptionFromReply(reply.get(), "offer");
  }

  Future<RTCSessionDescription> createAnswer(engine::ValueMap) {
    auto self = shared_from_this();
    requireOpen();
    std::function<void(GstPromise*)> emit = [this](GstPromise* promise) {
      g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise);
    };
    auto creating = withPromise(emit, "Creating the answer");
    auto reply = co_await creating;
    auto answer = descriptionFromReply(reply.get(), "answer");
    // webrtcbin always answers "active"; after the first negotiation the role must stay as it was.
    if (dtlsRole_) answer.sdp = withDtlsSetup(answer.sdp, *dtlsRole_);
    co_return answer;
  }

  Future<void> setDescription(RTCSessionDescription description, bool local) {
    auto self = shared_from_this();
    requireOpen();
    GstWebRTCSDPType type;
    if (description.type == "offer") {
      type = GST_WEBRTC_SDP_TYPE_OFFER;
    } else if (description.type == "answer") {
      type = GST_WEBRTC_SDP_TYPE_ANSWER;
    } else if (description.type == "pranswer") {
      type = GST_WEBRTC_SDP_TYPE_PRANSWER;
    } else {
      throw MediaException("InvalidAccessError", "The description type \"" + description.type + "\" is not supported.");
    }
    {
      SdpMessage parsed(description.sdp);
      if (!parsed.valid()) throw operationError("The session description is not valid.");
    }
    if (!local && type == GST_WEBRTC_SDP_TYPE_OFFER) {
      auto preparing = prepareSendersForOffer(description.sdp);
      co_await preparing;
    }
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new_from_text(description.sdp.c_str(), &message);
    GstWebRTCSessionDescription* gstDescription = gst_webrtc_session_description_new(type, message);
    const char* action = local ? "set-local-description" : "set-remote-description";
    std::function<void(GstPromise*)> emit = [this, action, gstDescription](GstPromise* promise) {
      g_signal_emit_by_name(webrtc_, action, gstDescription, promise);
    };
    auto applying = withPromise(emit, local ? "Applying the local description" : "Applying the remote description");
    std::exception_ptr failure;
    try {
      co_await applying;
    } catch (...) {
      failure = std::current_exception();
    }
    gst_webrtc_session_description_free(gstDescription);
    if (failure) std::rethrow_exception(failure);
    if (type == GST_WEBRTC_SDP_TYPE_ANSWER && !dtlsRole_) dtlsRole_ = negotiatedDtlsRole(description.sdp, local);
    shortenRtcpInterval();
    if (local && type == GST_WEBRTC_SDP_TYPE_OFFER) {
      SdpMessage offered(description.sdp);
      offeredPayloads_->replace(offered.message);
    }
    if (local) {
      local_ = description;
      if (type != GST_WEBRTC_SDP_TYPE_OFFER) noteNegotiatedCodecs();
    } else {
      remote_ = description;
      if (type != GST_WEBRTC_SDP_TYPE_OFFER) noteNegotiatedCodecs();
      auto pending = std::move(pendingCandidates_);
      pendingCandidates_.clear();
      for (auto& candidate : pending) applyCandidate(candidate);
    }
  }

  Future<void> addCandidate(RTCIceCandidate candidate) {
    requireOpen();
    if (!candidate.candidate || candidate.candidate->empty()) return Future<void>::value();
    if (!isIceCandidateLine(*candidate.candidate)) {
      throw operationError("The ICE candidate is not valid.");
    }
    if (!remote_) {
      pendingCandidates_.push_back(std::move(candidate));
      return Future<void>::value();
    }
    applyCandidate(candidate);
    return Future<void>::value();
  }

  // ---- senders ----

  std::vector<std::shared_ptr<RTCRtpSender>> senders() const {
    std::vector<std::shared_ptr<RTCRtpSender>> result;
    for (auto& branch : senders_) result.push_back(branch->sender);
    return result;
  }

  Future<std::shared_ptr<RTCRtpSender>> addTrack(std::shared_ptr<MediaStreamTrack> track,
                                                 std::shared_ptr<MediaStream> stream) {
    auto self = shared_from_this();
    requireOpen();
    if (!track || !track->source()) throw TypeError("addTrack needs a track.");
    std::shared_ptr<SenderBranch> branch;
    for (auto& b : senders_) {
      if (b->track == track) throw MediaException("InvalidAccessError", "The track is already being sent.");
      if (!branch && !b->track && b->kind == track->kind()) branch = b;
    }
    if (!branch) {
      branch = std::make_shared<SenderBranch>();
      branch->sender = std::shared_ptr<RTCRtpSender>(new RTCRtpSender(newIdentifier()));
      branch->kind = track->kind();
      senders_.push_back(branch);
    }
    branch->streamId = stream ? stream->id() : newIdentifier();
    attachTrack(branch, track);
    co_return branch->sender;
  }

  bool removeTrack(const std::shared_ptr<RTCRtpSender>& sender) {
    requireOpen();
    for (auto& branch : senders_) {
      if (branch->sender != sender) continue;
      if (branch->source && branch->sinkId) branch->source->removeSink(branch->sinkId);
      branch->sinkId = 0;
      branch->source.reset();
      branch->track.reset();
      branch->sender->track_.reset();
      return true;
    }
    throw MediaException("InvalidAccessError", "The sender does not belong to this connection.");
  }

  // ---- lifecycle ----

  Future<void> close() {
    auto self = shared_from_this();
    if (closed_) co_return;
    closed_ = true;
    watchdog_.cancel();
    connectionState_ = RTCPeerConnectionState::kClosed;
    signalingState_ = RTCSignalingState::kClosed;
    for (auto& branch : senders_) {
      if (branch->source && branch->sinkId) branch->source->removeSink(branch->sinkId);
      branch->sinkId = 0;
    }
    for (auto& source : remoteSources_) source->deliverBlocked = true;
    if (busWatch_) g_source_remove(std::exchange(busWatch_, 0u));
    if (pipeline_) co_await shutDownPipeline(std::exchange(pipeline_, nullptr));
  }

  std::weak_ptr<RTCPeerConnection> owner_;
  RTCPeerConnectionState connectionState_ = RTCPeerConnectionState::kNew;
  RTCIceConnectionState iceState_ = RTCIceConnectionState::kNew;
  RTCIceGatheringState gatheringState_ = RTCIceGatheringState::kNew;
  RTCSignalingState signalingState_ = RTCSignalingState::kStable;
  std::optional<RTCSessionDescription> local_;
  std::optional<RTCSessionDescription> remote_;

 private:
  // A remote track's source: frames from a decoder inside the peer's pipeline.
  struct RemoteSource : TrackSource {
    using TrackSource::TrackSource;
    std::atomic<bool> deliverBlocked{false};
    GstElement* volume = nullptr;  // audio only; owned by the pipeline
    void setEnabled(bool enabled) override {
      TrackSource::setEnabled(enabled);
      if (volume) g_object_set(volume, "mute", !enabled, nullptr);
    }
  };

  void requireOpen() const {
    if (closed_) throw MediaException("InvalidStateError", "The peer connection is closed.");
  }

  void connect(const char* signal, GCallback callback) {
    g_signal_connect_data(
        webrtc_, signal, callback, new std::weak_ptr<Impl>(weak_from_this()),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(data); }, GConnectFlags(0));
  }

  // Moves work from a GStreamer thread to the main loop, dropped if the connection is gone.
  static void post(gpointer data, std::function<void(Impl&)> fn) {
    std::weak_ptr<Impl> weak = *static_cast<std::weak_ptr<Impl>*>(data);
    runOnMainLoop([weak, fn = std::move(fn)] {
      if (auto self = weak.lock(); self && !self->closed_) fn(*self);
    });
  }

  void applyIceServer(const engine::Value& server) {
    const engine::ValueMap* map = server.getIf<engine::ValueMap>();
    if (!map) return;
    auto urls = map->find("urls");
    if (urls == map->end()) urls = map->find("url");
    if (urls == map->end()) return;
    std::vector<std::string> list;
    if (auto text = urls->second.getIf<std::string>()) list.push_back(*text);
    if (auto values = urls->second.getIf<engine::ValueList>()) {
      for (auto& v : *values) {
        if (auto t = v.getIf<std::string>()) list.push_back(*t);
      }
    }
    for (auto& url : list) {
      if (url.rfind("stun:", 0) == 0) {
        std::string gstUrl = "stun://" + url.substr(5);
        g_object_set(webrtc_, "stun-server", gstUrl.c_str(), nullptr);
      }
    }
  }

  // webrtcbin's own view of the connection. While it says "connected" the silence watchdog may
  // still report "disconnected".
  void transportStateChanged(RTCPeerConnectionState state) {
    transportState_ = state;
    if (state == RTCPeerConnectionState::kConnected) {
      startWatchdog();
      if (!silent_) setConnectionState(state);
      return;
    }
    watchdog_.cancel();
    setConnectionState(state);
  }

  // libnice notices a peer that stopped answering only after its keep-alive period (about 50 s
  // measured); a connected peer always sends something (media or RTCP at least every second), so
  // a few seconds without a packet mean it is gone.
  void startWatchdog() {
    if (watchdog_.isActive()) return;
    tapIncomingPackets();
    lastPackets_ = incomingPackets_->load();
    lastActivity_ = std::chrono::steady_clock::now();
    std::weak_ptr<Impl> weak = weak_from_this();
    watchdog_ = Timer::periodic(std::chrono::milliseconds(250), [weak] {
      if (auto self = weak.lock(); self && !self->closed_) self->checkSilence();
    });
  }

  void checkSilence() {
    auto now = std::chrono::steady_clock::now();
    auto packets = incomingPackets_->load();
    if (packets != lastPackets_) {
      lastPackets_ = packets;
      lastActivity_ = now;
      if (silent_) {
        silent_ = false;
        if (transportState_ == RTCPeerConnectionState::kConnected)
          setConnectionState(RTCPeerConnectionState::kConnected);
      }
      return;
    }
    if (!silent_ && now - lastActivity_ >= PeerConnectionTuning::shared().silenceLimit) {
      silent_ = true;
      setConnectionState(RTCPeerConnectionState::kDisconnected);
    }
  }

  void tapIncomingPackets() {
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc_));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      auto* element = GST_ELEMENT(g_value_get_object(&item));
      GstElementFactory* factory = gst_element_get_factory(element);
      if (factory && std::string(GST_OBJECT_NAME(factory)) == "nicesrc" && !tapped_.count(element)) {
        tapped_.insert(element);
        GstPad* pad = gst_element_get_static_pad(element, "src");
        auto* counter = new std::shared_ptr<std::atomic<std::uint64_t>>(incomingPackets_);
        gst_pad_add_probe(
            pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo*, gpointer data) {
              (*static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data))->fetch_add(1);
              return GST_PAD_PROBE_OK;
            },
            counter, [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data); });
        gst_object_unref(pad);
      }
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
  }

  // libwebrtc sends with the first codec of our offer that it can send, even when its answer
  // names only another one (a phone that prefers a codec through setCodecPreferences does this).
  // webrtcbin knows only the answer's payload types and dropped such media: no picture at all.
  // rtpbin asks on when webrtcbin has no caps for a payload type, so everything we offered is
  // received, as libwebrtc itself receives whatever its offer listed.
  void acceptEveryOfferedPayloadType() {
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
    if (!rtpbin) return;
    g_signal_connect_data(
        rtpbin, "request-pt-map", G_CALLBACK(+[](GstElement*, guint, guint pt, gpointer data) -> GstCaps* {
          return (*static_cast<std::shared_ptr<OfferedPayloads>*>(data))->lookup(pt);
        }),
        new std::shared_ptr<OfferedPayloads>(offeredPayloads_),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<OfferedPayloads>*>(data); },
        GConnectFlags(0));
    gst_object_unref(rtpbin);
  }

  // RTCP at least twice a second, so that even a side that only receives hears from its peer.
  void shortenRtcpInterval() {
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
    if (!rtpbin) return;
    for (guint id = 0; id < 8; ++id) {
      GObject* session = nullptr;
      g_signal_emit_by_name(rtpbin, "get-internal-session", id, &session);
      if (!session) continue;
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(session), "rtcp-min-interval")) {
        g_object_set(session, "rtcp-min-interval", static_cast<guint64>(400 * GST_MSECOND), nullptr);
      }
      g_object_unref(session);
    }
    gst_object_unref(rtpbin);
  }

  void setConnectionState(RTCPeerConnectionState state) {
    if (state == connectionState_) return;
    connectionState_ = state;
    if (auto owner = owner_.lock(); owner && owner->onConnectionState) owner->onConnectionState(state);
  }

  void pipelineFailed() {
    if (closed_) return;
    setConnectionState(RTCPeerConnectionState::kFailed);
  }

  void setGatheringState(RTCIceGatheringState state) {
    gatheringState_ = state;
    auto owner = owner_.lock();
    if (owner && owner->onIceGatheringState) owner->onIceGatheringState(state);
    // webrtcbin sends no empty candidate; the W3C end-of-candidates event is made here.
    if (state == RTCIceGatheringState::kComplete && owner && owner->onIceCandidate) owner->onIceCandidate({});
  }

  void localCandidate(guint mline, const std::string& line) {
    RTCIceCandidate candidate;
    candidate.candidate = line.rfind("a=", 0) == 0 ? line.substr(2) : line;
    candidate.sdpMLineIndex = static_cast<int>(mline);
    candidate.sdpMid = midOfLine(local_, static_cast<int>(mline));
    if (!candidate.sdpMid) {
      // Gathering starts before the local description is applied; the transceiver knows its mid.
      GstWebRTCRTPTransceiver* transceiver = nullptr;
      g_signal_emit_by_name(webrtc_, "get-transceiver", static_cast<gint>(mline), &transceiver);
      if (transceiver) {
        gchar* mid = nullptr;
        g_object_get(transceiver, "mid", &mid, nullptr);
        if (mid) candidate.sdpMid = std::string(mid);
        g_free(mid);
        gst_object_unref(transceiver);
      }
    }
    if (!candidate.sdpMid) {
      // The transceiver learns its mid late; webrtcbin's own copy of the description has it already.
      for (const char* property : {"pending-local-description", "current-local-description"}) {
        GstWebRTCSessionDescription* description = nullptr;
        g_object_get(webrtc_, property, &description, nullptr);
        if (!description) continue;
        if (mline < gst_sdp_message_medias_len(description->sdp)) {
          const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(description->sdp, mline), "mid");
          if (mid) candidate.sdpMid = std::string(mid);
        }
        gst_webrtc_session_description_free(description);
        if (candidate.sdpMid) break;
      }
    }
    if (auto owner = owner_.lock(); owner && owner->onIceCandidate) owner->onIceCandidate(candidate);
  }

  static std::optional<std::string> midOfLine(const std::optional<RTCSessionDescription>& description, int mline) {
    if (!description) return std::nullopt;
    SdpMessage sdp(description->sdp);
    if (!sdp.message || mline < 0 || static_cast<guint>(mline) >= gst_sdp_message_medias_len(sdp.message)) {
      return std::nullopt;
    }
    const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp.message, mline), "mid");
    if (!mid) return std::nullopt;
    return std::string(mid);
  }

  void applyCandidate(const RTCIceCandidate& candidate) {
    int mline = -1;
    SdpMessage sdp(remote_->sdp);
    guint lines = sdp.message ? gst_sdp_message_medias_len(sdp.message) : 0;
    if (candidate.sdpMLineIndex) {
      mline = *candidate.sdpMLineIndex;
    } else if (candidate.sdpMid) {
      for (guint i = 0; i < lines; ++i) {
        const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp.message, i), "mid");
        if (mid && *candidate.sdpMid == mid) mline = static_cast<int>(i);
      }
    }
    if (mline < 0 || static_cast<guint>(mline) >= lines) {
      throw operationError("The ICE candidate names no media section of the remote description.");
    }
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(mline), candidate.candidate->c_str());
  }

  static RTCSessionDescription descriptionFromReply(GstStructure* reply, const char* field) {
    GstWebRTCSessionDescription* description = nullptr;
    if (!reply || !gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr) ||
        !description) {
      throw operationError(std::string("No ") + field + " was created.");
    }
    gchar* text = gst_sdp_message_as_text(description->sdp);
    RTCSessionDescription result{withLowerCaseOpus(text), field};
    g_free(text);
    gst_webrtc_session_description_free(description);
    return result;
  }

  bool hasTransceiverOfKind(const std::string& kind) {
    for (auto& branch : senders_) {
      if (branch->kind == kind && branch->bin) return true;
    }
    return kind == "audio" ? receiveAudio_ : receiveVideo_;
  }

  void addReceiveTransceiver(const std::string& kind) {
    GstCaps* caps = receiveCaps(kind);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                          &transceiver);
    gst_caps_unref(caps);
    if (transceiver) {
      // NACK lets a lost packet be resent instead of waiting for the next key frame.
      g_object_set(transceiver, "do-nack", TRUE, nullptr);
      gst_object_unref(transceiver);
    }
    (kind == "audio" ? receiveAudio_ : receiveVideo_) = true;
  }

  Codec defaultCodecFor(const std::string& kind) {
    auto& remembered = kind == "audio" ? lastAudioCodec_ : lastVideoCodec_;
    if (remembered) return Codec{remembered->name, remembered->payloadType, gst_caps_copy(remembered->rtpCaps)};
    return kind == "audio" ? Codec{"OPUS", 111, defaultRtpCaps("OPUS", 111)}
                           : Codec{"H264", 102, defaultRtpCaps("H264", 102)};
  }

  // Remembers what the last negotiation settled on, for later offers of our own.
  void noteNegotiatedCodecs() {
    for (auto& branch : senders_) {
      if (!branch->codec) continue;
      auto& remembered = branch->kind == "audio" ? lastAudioCodec_ : lastVideoCodec_;
      if (remembered && remembered->rtpCaps) gst_caps_unref(remembered->rtpCaps);
      remembered = Codec{branch->codec->name, branch->codec->payloadType, gst_caps_copy(branch->codec->rtpCaps)};
    }
  }

  // Before an offer is applied, each sender gets a branch that encodes with a payload type of the
  // offer and whose pad has caps: webrtcbin matches its transceivers to the offer by them.
  Future<void> prepareSendersForOffer(std::string sdpText) {
    auto self = shared_from_this();
    SdpMessage sdp(sdpText);
    std::set<guint> taken;
    for (auto& branch : senders_) {
      if (branch->mline >= 0) taken.insert(static_cast<guint>(branch->mline));
    }
    for (auto& branch : senders_) {
      if (branch->bin || !branch->track) continue;
      for (guint i = 0; i < gst_sdp_message_medias_len(sdp.message); ++i) {
        if (taken.count(i)) continue;
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp.message, i);
        if (branch->kind != gst_sdp_media_get_media(media)) continue;
        std::string direction = mediaDirection(media);
        if (direction != "recvonly" && direction != "sendrecv") continue;
        auto codec = chooseCodec(media, branch->kind);
        if (!codec) continue;
        taken.insert(i);
        branch->mline = static_cast<int>(i);
        auto building = buildSender(branch, *codec);
        co_await building;
        break;
      }
    }
  }

  void attachTrack(const std::shared_ptr<SenderBranch>& branch, const std::shared_ptr<MediaStreamTrack>& track) {
    branch->track = track;
    branch->source = track->source();
    branch->sender->track_ = track;
    if (branch->appsrc) {
      auto feeder = std::make_shared<AppSrcFeeder>(branch->appsrc);
      branch->sinkId = branch->source->addSink([feeder](GstSample* sample) { feeder->push(sample); });
    }
  }

  Future<void> buildSender(std::shared_ptr<SenderBranch> branch, Codec codec) {
    auto self = shared_from_this();
    std::string description;
    if (branch->kind == "video") {
      description =
          "appsrc name=src is-live=true format=time do-timestamp=true min-latency=0 ! "
          "queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 leaky=downstream ! "
          "videoconvert ! video/x-raw,format=I420 ! " +
          encoderDescription(codec, 1280, 720) + " ! capsfilter name=rtpcaps";
    } else {
      description =
          "appsrc name=src is-live=true format=time do-timestamp=true min-latency=0 ! "
          "queue max-size-buffers=4 max-size-bytes=0 max-size-time=0 leaky=downstream ! "
          "audioconvert ! audioresample ! opusenc bitrate=64000 frame-size=10 ! "
          "rtpopuspay pt=" +
          std::to_string(codec.payloadType) + " mtu=1200 ! capsfilter name=rtpcaps";
    }
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (!bin) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      throw operationError("The " + branch->kind + " encoder could not be built: " + text);
    }
    GstElement* capsfilter = gst_bin_get_by_name(GST_BIN(bin), "rtpcaps");
    GstCaps* sendCaps = gst_caps_copy(codec.rtpCaps);
    GstStructure* sendStructure = gst_caps_get_structure(sendCaps, 0);
    const gchar* asymmetry = gst_structure_get_string(sendStructure, "level-asymmetry-allowed");
    if (codec.name == "H264" && asymmetry && std::string(asymmetry) == "1") {
      // The payloader would hold the encoder to the offered level (3.1 is too low for 1080p);
      // the receiver allowed a higher one.
      gst_structure_remove_field(sendStructure, "profile-level-id");
    }
    g_object_set(capsfilter, "caps", sendCaps, nullptr);
    gst_caps_unref(sendCaps);
    gst_object_unref(capsfilter);
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(bin), "src");
    g_object_set(appsrc, "max-bytes", static_cast<guint64>(branch->kind == "video" ? 16 * 1024 * 1024 : 256 * 1024),
                 "block", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline_), bin);
    GstPad* pad = gst_element_request_pad_simple(webrtc_, "sink_%u");
    GstPad* binPad = gst_element_get_static_pad(bin, "src");
    if (!pad || gst_pad_link(binPad, pad) != GST_PAD_LINK_OK) {
      if (binPad) gst_object_unref(binPad);
      if (pad) gst_object_unref(pad);
      gst_object_unref(appsrc);
      gst_bin_remove(GST_BIN(pipeline_), bin);
      throw operationError("The " + branch->kind + " sender could not be connected.");
    }
    gst_object_unref(binPad);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "msid")) {
      g_object_set(pad, "msid", branch->streamId.c_str(), nullptr);
    }
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
      // Request pads default to send-receive; a camera only sends.
      g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
      gst_object_unref(transceiver);
    }
    branch->bin = bin;
    branch->appsrc = appsrc;
    branch->webrtcPad = pad;
    branch->codec = codec;
    gst_element_sync_state_with_parent(bin);
    if (branch->track) attachTrack(branch, branch->track);
    // webrtcbin decides a transceiver's kind from its pad's caps; wait for them.
    auto deadline = std::chrono::steady_clock::now() + kCapsWait;
    while (!gst_pad_has_current_caps(pad)) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw operationError("The " + branch->kind + " encoder produced nothing.");
      }
      auto pause = delay(std::chrono::milliseconds(5));
      co_await pause;
    }
  }

  // Runs on a streaming thread: decode what arrives and hand it to a remote track.
  void remotePadAdded(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    const gchar* mediaName = gst_structure_get_string(s, "media");
    const gchar* encodingName = gst_structure_get_string(s, "encoding-name");
    std::string kind = mediaName ? mediaName : "";
    std::string encoding = encodingName ? encodingName : "";
    gst_caps_unref(caps);
    // After a loss the depayloaders ask the sender for a key frame (a PLI). libwebrtc phones send
    // key frames only when asked: without this a lost packet that the short jitter buffer could
    // not recover froze the picture for good.
    std::string description;
    if (encoding == "H264") {
      description =
          "queue max-size-buffers=64 max-size-bytes=0 max-size-time=0 ! "
          "rtph264depay request-keyframe=true ! h264parse ! "
          "avdec_h264 thread-type=slice max-threads=2 ! videoconvert n-threads=2 ! video/x-raw,format=BGRx ! "
          "appsink name=sink sync=false max-buffers=2 drop=true";
    } else if (encoding == "VP8") {
      description =
          "queue max-size-buffers=64 max-size-bytes=0 max-size-time=0 ! "
          "rtpvp8depay request-keyframe=true ! vp8dec threads=2 ! "
          "videoconvert n-threads=2 ! video/x-raw,format=BGRx ! appsink name=sink sync=false max-buffers=2 drop=true";
    } else if (encoding == "OPUS") {
      description =
          "queue max-size-buffers=64 max-size-bytes=0 max-size-time=0 ! rtpopusdepay ! opusdec plc=true ! "
          "audioconvert ! audioresample ! volume name=volume";
    } else {
      description = "fakesink sync=false";
    }
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (!bin) {
      if (error) g_error_free(error);
      return;
    }
    auto source = std::make_shared<RemoteSource>(kind);
    if (encoding == "OPUS") {
      GstElement* output = createAudioOutputSink();
      GstElement* volume = gst_bin_get_by_name(GST_BIN(bin), "volume");
      if (output) {
        GstPad* ghost = gst_element_get_static_pad(bin, "src");
        gst_bin_add(GST_BIN(pipeline_), output);
        gst_bin_add(GST_BIN(pipeline_), bin);
        gst_pad_link(ghost, gst_element_get_static_pad(output, "sink"));
        gst_object_unref(ghost);
        gst_element_sync_state_with_parent(output);
      } else {
        gst_bin_add(GST_BIN(pipeline_), bin);
      }
      source->volume = volume;
      if (volume) gst_object_unref(volume);
    } else {
      gst_bin_add(GST_BIN(pipeline_), bin);
      if (GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "sink")) {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
          GstSample* sample = gst_app_sink_pull_sample(appsink);
          if (!sample) return GST_FLOW_EOS;
          auto source = static_cast<std::weak_ptr<RemoteSource>*>(data)->lock();
          if (source && !source->deliverBlocked) source->deliver(sample);
          gst_sample_unref(sample);
          return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<RemoteSource>(source),
                                   [](gpointer data) { delete static_cast<std::weak_ptr<RemoteSource>*>(data); });
        gst_object_unref(sink);
      }
    }
    GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    gst_element_sync_state_with_parent(bin);

    std::optional<std::string> mid;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "transceiver")) {
      g_object_get(pad, "transceiver", &transceiver, nullptr);
    }
    if (transceiver) {
      gchar* text = nullptr;
      g_object_get(transceiver, "mid", &text, nullptr);
      if (text) mid = text;
      g_free(text);
      gst_object_unref(transceiver);
    }
    std::weak_ptr<Impl> weak = weak_from_this();
    runOnMainLoop([weak, source, kind, mid] {
      if (auto self = weak.lock(); self && !self->closed_) self->remoteTrackArrived(source, kind, mid);
    });
  }

  void remoteTrackArrived(const std::shared_ptr<RemoteSource>& source, const std::string& kind,
                          const std::optional<std::string>& mid) {
    remoteSources_.push_back(source);
    std::string streamId = "default";
    std::string trackId = newIdentifier();
    if (remote_ && mid) {
      SdpMessage sdp(remote_->sdp);
      for (guint i = 0; sdp.message && i < gst_sdp_message_medias_len(sdp.message); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp.message, i);
        const gchar* lineMid = gst_sdp_media_get_attribute_val(media, "mid");
        if (!lineMid || *mid != lineMid) continue;
        if (const gchar* msid = gst_sdp_media_get_attribute_val(media, "msid")) {
          MsidValue value = parseMsid(msid);
          streamId = value.streamId;
          if (value.trackId) trackId = *value.trackId;
        }
      }
    }
    // A stream id of "-" means a track without a stream.
    std::vector<std::shared_ptr<MediaStream>> streams;
    if (streamId != "-") {
      auto& stream = remoteStreams_[streamId];
      if (!stream) stream = std::make_shared<MediaStream>(streamId, false);
      streams.push_back(stream);
    }
    auto track = std::make_shared<MediaStreamTrack>(trackId, kind, kind == "audio" ? "Remote audio" : "Remote video",
                                                    source, true);
    for (auto& stream : streams) stream->addTrack(track);
    if (auto owner = owner_.lock(); owner && owner->onTrack) owner->onTrack(RTCTrackEvent{track, streams, mid});
  }

  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  guint busWatch_ = 0;
  bool closed_ = false;
  RTCPeerConnectionState transportState_ = RTCPeerConnectionState::kNew;
  Timer watchdog_;
  bool silent_ = false;
  std::shared_ptr<std::atomic<std::uint64_t>> incomingPackets_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t lastPackets_ = 0;
  std::chrono::steady_clock::time_point lastActivity_;
  std::set<GstElement*> tapped_;
  bool receiveAudio_ = false;
  bool receiveVideo_ = false;
  std::vector<std::shared_ptr<SenderBranch>> senders_;
  std::vector<RTCIceCandidate> pendingCandidates_;
  std::vector<std::shared_ptr<RemoteSource>> remoteSources_;
  std::map<std::string, std::shared_ptr<MediaStream>> remoteStreams_;
  std::optional<Codec> lastAudioCodec_;
  std::optional<Codec> lastVideoCodec_;
  std::shared_ptr<OfferedPayloads> offeredPayloads_ = std::make_shared<OfferedPayloads>();
  // This side's DTLS role ("active" or "passive") since the first answer was applied.
  std::optional<std::string> dtlsRole_;
};

// ---- the public object ----

RTCPeerConnection::RTCPeerConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

RTCPeerConnection::~RTCPeerConnection() = default;

Future<std::shared_ptr<RTCPeerConnection>> RTCPeerConnection::create(engine::ValueMap configuration, engine::ValueMap) {
  auto impl = std::make_shared<Impl>();
  impl->build(configuration);
  auto connection = std::shared_ptr<RTCPeerConnection>(new RTCPeerConnection(impl));
  impl->owner_ = connection;
  co_return connection;
}

Future<RTCSessionDescription> RTCPeerConnection::createOffer(engine::ValueMap options) {
  return impl_->createOffer(std::move(options));
}

Future<RTCSessionDescription> RTCPeerConnection::createAnswer(engine::ValueMap options) {
  return impl_->createAnswer(std::move(options));
}

Future<void> RTCPeerConnection::setLocalDescription(RTCSessionDescription description) {
  return impl_->setDescription(std::move(description), true);
}

Future<void> RTCPeerConnection::setRemoteDescription(RTCSessionDescription description) {
  return impl_->setDescription(std::move(description), false);
}

std::optional<RTCSessionDescription> RTCPeerConnection::localDescription() const { return impl_->local_; }
std::optional<RTCSessionDescription> RTCPeerConnection::remoteDescription() const { return impl_->remote_; }

Future<void> RTCPeerConnection::addCandidate(RTCIceCandidate candidate) {
  try {
    return impl_->addCandidate(std::move(candidate));
  } catch (...) {
    return Future<void>::error(std::current_exception());
  }
}

Future<std::vector<std::shared_ptr<RTCRtpSender>>> RTCPeerConnection::getSenders() {
  return Future<std::vector<std::shared_ptr<RTCRtpSender>>>::value(impl_->senders());
}

Future<std::shared_ptr<RTCRtpSender>> RTCPeerConnection::addTrack(std::shared_ptr<MediaStreamTrack> track,
                                                                  std::shared_ptr<MediaStream> stream) {
  return impl_->addTrack(std::move(track), std::move(stream));
}

Future<bool> RTCPeerConnection::removeTrack(std::shared_ptr<RTCRtpSender> sender) {
  try {
    return Future<bool>::value(impl_->removeTrack(sender));
  } catch (...) {
    return Future<bool>::error(std::current_exception());
  }
}

RTCPeerConnectionState RTCPeerConnection::connectionState() const { return impl_->connectionState_; }
RTCIceConnectionState RTCPeerConnection::iceConnectionState() const { return impl_->iceState_; }
RTCIceGatheringState RTCPeerConnection::iceGatheringState() const { return impl_->gatheringState_; }
RTCSignalingState RTCPeerConnection::signalingState() const { return impl_->signalingState_; }

Future<void> RTCPeerConnection::close() { return impl_->close(); }

Future<void> RTCPeerConnection::dispose() {
  co_await impl_->close();
  onIceCandidate = nullptr;
  onTrack = nullptr;
  onConnectionState = nullptr;
  onIceConnectionState = nullptr;
  onIceGatheringState = nullptr;
  onSignalingState = nullptr;
  onRenegotiationNeeded = nullptr;
}

}  // namespace tessaron::webrtc
