/*
 * Implements the peer connection on top of a webrtcbin in a pipeline of its own. The public class
 * forwards to Impl, which turns webrtcbin's promises into futures and its signals, raised on
 * GStreamer threads, into work on the main loop. Tracks become sender branches that start encoding
 * early and are connected when an offer is made or received; incoming streams get a decoder and
 * reach the application through onTrack. Callbacks hold weak pointers, so late events find nothing
 * once the connection is gone. After close, the methods that negotiate or change tracks throw.
 */
#include "tessaron/webrtc/peer_connection.h"

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <map>
#include <set>

#include "codec_choice.h"
#include "connection_states.h"
#include "host_addresses.h"
#include "ice_candidates.h"
#include "liveness_watch.h"
#include "offered_payloads.h"
#include "pipeline_util.h"
#include "remote_decoder.h"
#include "sdp_text.h"
#include "sender_branch.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/log.h"
#include "tessaron/platform/main_loop.h"
#include "tessaron/webrtc/pipeline_report.h"
#include "tessaron/webrtc/plugin_warm_up.h"
#include "tessaron/webrtc/webrtc_plugin.h"

namespace tessaron::webrtc {

// One set of values for the process. The jitter buffer, silence limit and extra addresses are read
// when a connection is built; the address wait and codec preference are read during negotiation,
// so a later change still reaches open connections there.
PeerConnectionTuning& PeerConnectionTuning::shared() {
  static PeerConnectionTuning tuning;
  return tuning;
}

namespace {

using StructurePtr = std::shared_ptr<GstStructure>;

// Consecutive packets after which a new jitter buffer lets them through without waiting its latency.
constexpr guint kFastStartPackets = 2;

// RFC 8445's lower bound for the pacing of connectivity checks.
constexpr guint kCheckPacingMs = 5;

// Where a libwebrtc phone starts sending to us: enough for a first key frame in one burst on a local
// network, where its 300 kbit/s default spreads one over 50 ms and more; its congestion control
// finds the link's rate from there.
constexpr int kSenderStartKbps = 2500;

// A link that comes up is seen within this time, well inside the goal of being live 2 s after it.
constexpr std::chrono::milliseconds kHostAddressCheckInterval{50};

// Runs a webrtcbin action with a promise and resolves with its reply (possibly empty).
Future<StructurePtr> withPromise(const std::function<void(GstPromise*)>& emit, std::string what) {
  // Shared by the caller's future and the promise's callback, since either may be finished with it
  // first.
  auto completer = std::make_shared<Completer<StructurePtr>>();
  struct Context {
    std::shared_ptr<Completer<StructurePtr>> completer;
    std::string what;
  };
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer data) {
        auto* context = static_cast<Context*>(data);
        // The callback runs once the promise has left its pending state, so this wait returns at
        // once and just tells the outcome. Anything but a reply, such as an interruption when
        // webrtcbin shuts down, becomes an error and leaves nobody waiting.
        if (gst_promise_wait(p) != GST_PROMISE_RESULT_REPLIED) {
          context->completer->completeError(operationError(context->what + " was interrupted."));
          return;
        }
        const GstStructure* reply = gst_promise_get_reply(p);
        // webrtcbin reports a failed action as a normal reply with an "error" field, so a reply
        // alone does not mean success. The error read from it is a copy to free.
        if (reply && gst_structure_has_field(reply, "error")) {
          GError* error = nullptr;
          gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
          std::string text = error && error->message ? error->message : "unknown error";
          if (error) g_error_free(error);
          context->completer->completeError(operationError(context->what + " failed: " + text));
          return;
        }
        // The reply belongs to the promise and goes with it, hence the copy. An action that
        // replies with nothing gives an empty structure, so the result is not null.
        StructurePtr copy(reply ? gst_structure_copy(reply) : gst_structure_new_empty("reply"), gst_structure_free);
        context->completer->complete(copy);
      },
      new Context{completer, std::move(what)}, [](gpointer data) { delete static_cast<Context*>(data); });
  // The action holds its own reference while it works, so ours can be dropped right after.
  emit(promise);
  gst_promise_unref(promise);
  return completer->future();
}

}  // namespace

// The working half of the connection. Its state belongs to the main loop; work from GStreamer
// threads comes in through post(), and remotePadAdded is the exception that runs on a streaming
// thread.
class RTCPeerConnection::Impl : public std::enable_shared_from_this<Impl> {
 public:
  // The liveness watch borrows webrtc_, so it must go before that reference does. After close()
  // the bus watch is 0 and the pipeline null, and both steps are skipped. Without a close the
  // shutdown still runs, with nobody left to await its result.
  ~Impl() {
    if (busWatch_) g_source_remove(busWatch_);
    liveness_.reset();
    senders_.clear();
    if (webrtc_) gst_object_unref(webrtc_);
    if (pipeline_) shutDownPipeline(pipeline_).ignore();
  }

  // Creates and wires the pipeline. The object must already be owned by a shared_ptr, as it is in
  // create(), because the handlers are given weak_from_this(). When this throws, the destructor
  // cleans up what was made so far, which is why it checks each pointer.
  void build(const engine::ValueMap& configuration) {
    ensureMediaEngine();
    if (auto it = configuration.find("sdpSemantics"); it != configuration.end()) {
      auto text = it->second.getIf<std::string>();
      // A missing value, or one that is not text, is taken as unified-plan.
      if (text && *text != "unified-plan") {
        throw MediaException("NotSupportedError", "Only unified-plan session descriptions are supported.");
      }
    }
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!webrtc_) throw MediaException("NotSupportedError", "The WebRTC element is not installed.");
    // A reference of our own beside the bin's, so webrtc_ stays a valid pointer after close() has
    // given the pipeline away.
    gst_object_ref_sink(webrtc_);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    auto& tuning = PeerConnectionTuning::shared();
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", tuning.jitterBufferMs,
                 nullptr);
    if (auto it = configuration.find("iceServers"); it != configuration.end()) {
      if (auto list = it->second.getIf<engine::ValueList>()) {
        for (const auto& server : *list) {
          // The property holds one address, so the last one listed stays in effect.
          for (const auto& url : stunServersOf(server)) g_object_set(webrtc_, "stun-server", url.c_str(), nullptr);
        }
      }
    }
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (ice) {
      GObject* agent = nullptr;
      // The property is looked up first because the ICE object's class need not have one; without
      // an agent the connection goes on with libnice's defaults.
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
      if (agent) {
        // No UPnP discovery on the user's network; keep-alives that expect an answer, so a peer
        // that vanished is noticed; checks paced at the shortest interval ICE allows rather than
        // libnice's 20 ms, since a join waits for three or four of its ticks.
        g_object_set(agent, "upnp", FALSE, "keepalive-conncheck", TRUE, "stun-pacing-timer", kCheckPacingMs, nullptr);
        g_object_unref(agent);
      }
      // Addresses set here also make setDescription skip its wait for an interface.
      for (const auto& address : tuning.extraHostAddresses) {
        gboolean added = FALSE;
        g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
      }
      gst_object_unref(ice);
    }
    acceptEveryOfferedPayloadType();
    startJitterBuffersEarly();
    warmUpTransport();
    std::weak_ptr<Impl> weak = weak_from_this();
    // The watch is owned by this object, so a strong pointer in its callback would keep both alive
    // forever. Its reports go to setConnectionState, which drops repeats.
    liveness_ = std::make_unique<LivenessWatch>(webrtc_, tuning.silenceLimit, [weak](RTCPeerConnectionState state) {
      if (auto self = weak.lock(); self && !self->closed_) self->setConnectionState(state);
    });
    // The candidate text is the signal's and ends with the handler, so it is copied before the
    // work moves to the main loop.
    connect("on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
              post(data, [mline, line = std::string(candidate)](Impl& self) { self.localCandidate(mline, line); });
            }));
    connect("on-negotiation-needed", G_CALLBACK(+[](GstElement*, gpointer data) {
              post(data, [](Impl& self) {
                if (auto owner = self.owner_.lock(); owner && owner->onRenegotiationNeeded)
                  owner->onRenegotiationNeeded();
              });
            }));
    // The state is read here, on the thread that raised the signal, and travels with the posted
    // work; reading it later on the main loop could skip a short-lived state. It goes to the
    // liveness watch and not to the application, because a connected transport may still be
    // reported as disconnected.
    connect("notify::connection-state", G_CALLBACK(+[](GstElement* element, GParamSpec*, gpointer data) {
              GstWebRTCPeerConnectionState s;
              g_object_get(element, "connection-state", &s, nullptr);
              // Logged on webrtcbin's thread: the main loop's queue would blur the step timings.
              if (debugLoggingEnabled()) debugLog("Peer connection " + toString(mapConnectionState(s)));
              post(data, [state = mapConnectionState(s)](Impl& self) { self.liveness_->transportStateChanged(state); });
            }));
    // Unlike the connection state, the ICE state reaches the application as webrtcbin gives it.
    connect("notify::ice-connection-state", G_CALLBACK(+[](GstElement* element, GParamSpec*, gpointer data) {
              GstWebRTCICEConnectionState s;
              g_object_get(element, "ice-connection-state", &s, nullptr);
              if (debugLoggingEnabled()) debugLog("ICE " + toString(mapIceState(s)));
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
    // Not posted: the decoder has to be attached on the streaming thread, before data flows from
    // the new pad. webrtcbin's sink pads, which belong to our senders, raise this signal too and
    // are skipped.
    connect("pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
              auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock();
              if (self && GST_PAD_DIRECTION(pad) == GST_PAD_SRC) self->remotePadAdded(pad);
            }));
    // The watch runs on the main loop, so pipelineFailed may touch the connection's state
    // directly. Messages other than errors are ignored, and returning G_SOURCE_CONTINUE keeps the
    // watch installed after an error.
    GstBus* bus = gst_element_get_bus(pipeline_);
    busWatch_ = gst_bus_add_watch_full(
        bus, G_PRIORITY_DEFAULT,
        [](GstBus*, GstMessage* message, gpointer data) -> gboolean {
          if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            reportPipelineError(message, "webrtc");
            if (auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock()) self->pipelineFailed();
          }
          return G_SOURCE_CONTINUE;
        },
        new std::weak_ptr<Impl>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
    gst_object_unref(bus);
    // Comes last, so that the handlers are in place before the elements start working.
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      throw operationError("The WebRTC pipeline could not start.");
    }
  }

  // ---- descriptions ----

  Future<RTCSessionDescription> createOffer(engine::ValueMap options) {
    // Keeps this object alive while the coroutine is suspended, even if the application lets go of
    // the connection. The other coroutines here do the same.
    auto self = shared_from_this();
    requireOpen();
    for (auto& branch : senders_) {
      // A sender without a branch is built and connected now with the default codec. One that
      // addTrack built ahead is waited for and then connected; an error from its early start
      // surfaces here. Branches that are connected already are left alone.
      if (!branch->bin && branch->track) {
        // Named rather than temporary operands of co_await (GCC 12 may destroy those twice).
        auto building = buildSenderBranch(branch, pipeline_, webrtc_, defaultCodecFor(branch->kind));
        co_await building;
      } else if (branch->builtAhead) {
        // Cleared before the wait, so the flag does not lead another negotiation to connect the
        // same branch.
        branch->builtAhead = false;
        auto building = branch->building;
        co_await building;
        auto connecting = connectBranchBuiltAhead(branch, pipeline_, webrtc_);
        co_await connecting;
      }
    }
    // Reads offerToReceiveAudio and offerToReceiveVideo; just the value true counts. A
    // receive-only transceiver is added when the kind has none yet, so offering again with the
    // same options adds no further media section.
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

  // The options are not used. The senders were already matched to the offer when setDescription
  // applied it.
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

  // Hands a description to webrtcbin. The order matters: check the text, prepare the senders for a
  // remote offer, wait for a host address, apply, and only then store the description and release
  // what depended on it. If applying fails, local_ and remote_ keep their old values.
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
      // Checked before anything changes. The text is parsed a second time below, because
      // webrtcbin's description takes ownership of its message.
      SdpMessage parsed(description.sdp);
      if (!parsed.valid()) throw operationError("The session description is not valid.");
    }
    // Has to finish before the offer is applied, since webrtcbin pairs the media sections with the
    // pads it finds at that moment.
    if (!local && type == GST_WEBRTC_SDP_TYPE_OFFER) {
      auto preparing = prepareSendersForOffer(description.sdp);
      co_await preparing;
    }
    // The flag is set before the wait, so later descriptions do not wait again, whether or not an
    // address turned up.
    if (!gatheringStarted_) {
      // The first description starts gathering, once and for all; it waits for an address to gather on.
      gatheringStarted_ = true;
      const auto& tuning = PeerConnectionTuning::shared();
      // With addresses given by hand the agent need not find any on the interfaces.
      if (tuning.extraHostAddresses.empty()) {
        auto addressReady =
            untilUsableHostAddress(listInterfaceAddresses, kHostAddressCheckInterval, tuning.hostAddressWait);
        co_await addressReady;
        // The connection may have been closed during the wait.
        requireOpen();
      }
    }
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new_from_text(description.sdp.c_str(), &message);
    GstWebRTCSessionDescription* gstDescription = gst_webrtc_session_description_new(type, message);
    const char* action = local ? "set-local-description" : "set-remote-description";
    std::function<void(GstPromise*)> emit = [this, action, gstDescription](GstPromise* promise) {
      g_signal_emit_by_name(webrtc_, action, gstDescription, promise);
    };
    auto applying = withPromise(emit, local ? "Applying the local description" : "Applying the remote description");
    // The lambda passed on holds a bare pointer to the description, so it is freed once the action
    // has ended. The failure is kept aside so that this happens either way.
    std::exception_ptr failure;
    try {
      co_await applying;
    } catch (...) {
      failure = std::current_exception();
    }
    gst_webrtc_session_description_free(gstDescription);
    if (failure) std::rethrow_exception(failure);
    // Taken from the first answer, whichever side wrote it, and then kept; createAnswer writes it
    // into later answers. A provisional answer does not set it.
    if (type == GST_WEBRTC_SDP_TYPE_ANSWER && !dtlsRole_) dtlsRole_ = negotiatedDtlsRole(description.sdp, local);
    // Repeated after each description because a newly applied one may have created RTP sessions.
    shortenRtcpInterval();
    // Just our own offers matter: rtpbin asks about payload types the peer may pick from them.
    if (local && type == GST_WEBRTC_SDP_TYPE_OFFER) {
      SdpMessage offered(description.sdp);
      offeredPayloads_->replace(offered.message);
    }
    if (local) {
      local_ = description;
      // An offer is a proposal; codecs are settled by an answer, whether ours or the peer's.
      if (type != GST_WEBRTC_SDP_TYPE_OFFER) noteNegotiatedCodecs();
    } else {
      remote_ = description;
      if (type != GST_WEBRTC_SDP_TYPE_OFFER) noteNegotiatedCodecs();
      // These candidates came before there was a description to place them in. remote_ is set
      // first because applyCandidate reads it, and the list is emptied before the candidates are
      // handed on.
      auto pending = std::move(pendingCandidates_);
      pendingCandidates_.clear();
      for (auto& candidate : pending) applyCandidate(candidate);
    }
  }

  // Not a coroutine: errors are thrown at once, and the public addCandidate turns them into a
  // failed future.
  Future<void> addCandidate(RTCIceCandidate candidate) {
    requireOpen();
    // An empty candidate is the peer's end-of-candidates mark and needs no action.
    if (!candidate.candidate || candidate.candidate->empty()) return Future<void>::value();
    if (!isIceCandidateLine(*candidate.candidate)) {
      throw operationError("The ICE candidate is not valid.");
    }
    // Without a remote description the media section cannot be found, so the candidate waits for
    // setDescription. A wrong section therefore shows up there and not here.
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
    // Includes senders whose track was removed, since their branches stay for reuse.
    for (auto& branch : senders_) result.push_back(branch->sender);
    return result;
  }

  // Reuses an idle sender of the same kind if there is one: after removeTrack on a camera track,
  // adding another video track gets the same sender back, with the branch it already has.
  Future<std::shared_ptr<RTCRtpSender>> addTrack(std::shared_ptr<MediaStreamTrack> track,
                                                 std::shared_ptr<MediaStream> stream) {
    auto self = shared_from_this();
    requireOpen();
    if (!track || !track->source()) throw TypeError("addTrack needs a track.");
    std::shared_ptr<SenderBranch> branch;
    for (auto& b : senders_) {
      // The loop goes on after an idle branch was found, because the same track may be in use
      // further down the list.
      if (b->track == track) throw MediaException("InvalidAccessError", "The track is already being sent.");
      if (!branch && !b->track && b->kind == track->kind()) branch = b;
    }
    if (!branch) {
      branch = std::make_shared<SenderBranch>();
      branch->sender = std::shared_ptr<RTCRtpSender>(new RTCRtpSender(newIdentifier()));
      branch->kind = track->kind();
      senders_.push_back(branch);
    }
    // A track added without a stream still gets a stream id of its own.
    branch->streamId = stream ? stream->id() : newIdentifier();
    attachTrack(branch, track);
    // A reused branch with its elements in place just gets the new source. Otherwise the encoder
    // is started now, and addTrack returns without waiting for it.
    if (!branch->bin) buildAhead(branch);
    co_return branch->sender;
  }

  bool removeTrack(const std::shared_ptr<RTCRtpSender>& sender) {
    requireOpen();
    for (auto& branch : senders_) {
      if (branch->sender != sender) continue;
      // The branch stops taking frames before its source is let go. It stays in senders_ with its
      // media section, so a later addTrack can use it again. No match means that the sender came
      // from another connection, which is an error.
      branch->stopFeeding();
      branch->source.reset();
      branch->track.reset();
      branch->sender->track_.reset();
      return true;
    }
    throw MediaException("InvalidAccessError", "The sender does not belong to this connection.");
  }

  Future<void> sendersStarted() {
    auto self = shared_from_this();
    // The branch pointer is copied in each round, so the branch lives through the wait. Just
    // branches still waiting for a negotiation are considered.
    for (auto branch : senders_) {
      if (!branch->builtAhead) continue;
      auto building = branch->building;
      try {
        co_await building;
      } catch (const Exception&) {
        // Rethrown where the negotiation awaits the same branch.
      }
    }
  }

  // ---- lifecycle ----

  Future<void> close() {
    // Safe to call twice in effect: the second call returns at once, and it does not wait for a
    // shutdown the first one still has running.
    auto self = shared_from_this();
    if (closed_) co_return;
    // Set before anything else, so that work already queued by post() is dropped from here on.
    closed_ = true;
    liveness_->stop();
    // The states are written directly, so the application gets no state callback for a close it
    // asked for.
    connectionState_ = RTCPeerConnectionState::kClosed;
    signalingState_ = RTCSignalingState::kClosed;
    // Sources stop feeding and delivering before the pipeline goes down beneath them.
    for (auto& branch : senders_) branch->stopFeeding();
    for (auto& source : remoteSources_) source->deliverBlocked = true;
    // Zeroed here, and the pipeline pointer nulled below before the wait begins, so the destructor
    // does not release either a second time.
    if (busWatch_) g_source_remove(std::exchange(busWatch_, 0u));
    if (pipeline_) co_await shutDownPipeline(std::exchange(pipeline_, nullptr));
  }

  // Weak, because the public object owns this one. Callbacks are looked up through it at the
  // moment of each event.
  std::weak_ptr<RTCPeerConnection> owner_;
  RTCPeerConnectionState connectionState_ = RTCPeerConnectionState::kNew;
  RTCIceConnectionState iceState_ = RTCIceConnectionState::kNew;
  RTCIceGatheringState gatheringState_ = RTCIceGatheringState::kNew;
  // A description has been handed to webrtcbin, which made the ICE agent gather.
  bool gatheringStarted_ = false;
  RTCSignalingState signalingState_ = RTCSignalingState::kStable;
  // Set after webrtcbin has accepted the description, so while one is being applied these still
  // show the previous state.
  std::optional<RTCSessionDescription> local_;
  std::optional<RTCSessionDescription> remote_;

 private:
  void requireOpen() const {
    if (closed_) throw MediaException("InvalidStateError", "The peer connection is closed.");
  }

  // Each handler gets its own weak pointer on the heap, which GLib deletes together with the
  // handler. A signal that comes late finds an expired pointer instead of a dead object.
  void connect(const char* signal, GCallback callback) {
    g_signal_connect_data(
        webrtc_, signal, callback, new std::weak_ptr<Impl>(weak_from_this()),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(data); }, GConnectFlags(0));
  }

  // Moves work from a GStreamer thread to the main loop, dropped if the connection is gone.
  static void post(gpointer data, std::function<void(Impl&)> fn) {
    // Copied, because the handler's own pointer may be deleted before the main loop gets to the
    // work. closed_ is tested there as well, at the time of running.
    std::weak_ptr<Impl> weak = *static_cast<std::weak_ptr<Impl>*>(data);
    runOnMainLoop([weak, fn = std::move(fn)] {
      if (auto self = weak.lock(); self && !self->closed_) fn(*self);
    });
  }

  // rtpbin asks for the caps of payload types webrtcbin did not negotiate (offered_payloads.h).
  void acceptEveryOfferedPayloadType() {
    // webrtcbin keeps its rtpbin inside as a child, found by name; without it the connection works
    // with webrtcbin's own payload types.
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
    if (!rtpbin) return;
    // The handler runs on streaming threads and may outlast this object, so it shares ownership of
    // the table instead of pointing at the connection. The caps it returns belong to rtpbin.
    g_signal_connect_data(
        rtpbin, "request-pt-map", G_CALLBACK(+[](GstElement*, guint, guint pt, gpointer data) -> GstCaps* {
          return (*static_cast<std::shared_ptr<OfferedPayloads>*>(data))->lookup(pt);
        }),
        new std::shared_ptr<OfferedPayloads>(offeredPayloads_),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<OfferedPayloads>*>(data); },
        GConnectFlags(0));
    gst_object_unref(rtpbin);
  }

  // A jitter buffer starts by holding its first packet for its whole latency, in case an earlier one
  // is still on its way; a key frame is dozens of packets in a row, which is proof enough.
  void startJitterBuffersEarly() {
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
    if (!rtpbin) return;
    g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(+[](GstElement*, GstElement* buffer, guint, guint) {
                       // Not each version of the jitter buffer has this property, and setting a
                       // missing one would log a warning.
                       if (g_object_class_find_property(G_OBJECT_GET_CLASS(buffer), "faststart-min-packets"))
                         g_object_set(buffer, "faststart-min-packets", kFastStartPackets, nullptr);
                     }),
                     nullptr);
    if (debugLoggingEnabled()) {
      g_signal_connect(rtpbin, "on-new-ssrc", G_CALLBACK(+[](GstElement*, guint session, guint, gpointer) {
                         debugLog("New source in RTP session " + std::to_string(session));
                       }),
                       nullptr);
    }
    gst_object_unref(rtpbin);
  }

  // RTCP at least twice a second, so that even a side that only receives hears from its peer.
  void shortenRtcpInterval() {
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
    if (!rtpbin) return;
    // Session ids are small numbers and rtpbin offers no list here, so 0 to 7 are tried; an id
    // without a session leaves the pointer null. A session found is a new reference.
    for (guint id = 0; id < 8; ++id) {
      GObject* session = nullptr;
      g_signal_emit_by_name(rtpbin, "get-internal-session", id, &session);
      if (!session) continue;
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(session), "rtcp-min-interval")) {
        // 400 ms in nanoseconds, 400,000,000. The cast matters: g_object_set takes variable
        // arguments and reads 64 bits for this property.
        g_object_set(session, "rtcp-min-interval", static_cast<guint64>(400 * GST_MSECOND), nullptr);
      }
      g_object_unref(session);
    }
    gst_object_unref(rtpbin);
  }

  // Drops repeats, which the liveness watch does send. The new state is stored before the
  // callback, so a handler that reads connectionState() sees it.
  void setConnectionState(RTCPeerConnectionState state) {
    if (state == connectionState_) return;
    connectionState_ = state;
    if (state == RTCPeerConnectionState::kConnected) {
      // Runs at the first connection and again after each silence, so the peer can show a picture
      // at once instead of waiting for the next regular key frame.
      for (auto& branch : senders_) branch->requestKeyFrame();
    }
    if (auto owner = owner_.lock(); owner && owner->onConnectionState) owner->onConnectionState(state);
  }

  void pipelineFailed() {
    if (closed_) return;
    // Goes past the liveness watch, because a broken pipeline concerns this side and not the
    // transport.
    setConnectionState(RTCPeerConnectionState::kFailed);
  }

  // The order is fixed: the state callback first, then, on completion, an empty candidate as the
  // end mark.
  void setGatheringState(RTCIceGatheringState state) {
    gatheringState_ = state;
    auto owner = owner_.lock();
    if (owner && owner->onIceGatheringState) owner->onIceGatheringState(state);
    // webrtcbin sends no empty candidate; the W3C end-of-candidates event is made here.
    if (state == RTCIceGatheringState::kComplete && owner && owner->onIceCandidate) owner->onIceCandidate({});
  }

  void localCandidate(guint mline, const std::string& line) {
    RTCIceCandidate candidate;
    // A line given as an SDP attribute, "a=candidate:...", loses its first two characters; the
    // application gets "candidate:...".
    candidate.candidate = line.starts_with("a=") ? line.substr(2) : line;
    candidate.sdpMLineIndex = static_cast<int>(mline);
    // Our applied description is asked first, then webrtcbin. If neither knows the mid, the
    // candidate goes out with its index alone, which is always set.
    if (local_) candidate.sdpMid = midOfMediaLine(local_->sdp, static_cast<int>(mline));
    // Gathering starts before the local description is applied.
    if (!candidate.sdpMid) candidate.sdpMid = midFromWebrtcbin(webrtc_, mline);
    if (auto owner = owner_.lock(); owner && owner->onIceCandidate) owner->onIceCandidate(candidate);
  }

  // Needs remote_ to be set; both callers see to that.
  void applyCandidate(const RTCIceCandidate& candidate) {
    const auto mline = mediaLineOfCandidate(remote_->sdp, candidate);
    if (!mline) throw operationError("The ICE candidate names no media section of the remote description.");
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(*mline), candidate.candidate->c_str());
  }

  // The field name serves twice: it is where webrtcbin puts the description in its reply and also
  // the type of the result. Both the description and its text are copies to free.
  static RTCSessionDescription descriptionFromReply(GstStructure* reply, const char* field) {
    GstWebRTCSessionDescription* description = nullptr;
    if (!reply || !gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr) ||
        !description) {
      throw operationError(std::string("No ") + field + " was created.");
    }
    gchar* text = gst_sdp_message_as_text(description->sdp);
    // Offers and answers both pass through here, so both get the same changes to their text. The
    // application sees the changed text and hands it back to setDescription.
    RTCSessionDescription result{withSenderStartBitrate(withLowerCaseOpus(text), kSenderStartKbps), field};
    g_free(text);
    gst_webrtc_session_description_free(description);
    return result;
  }

  bool hasTransceiverOfKind(const std::string& kind) {
    // A branch with its elements counts even when its track was removed. The two flags stand for
    // the receive-only transceivers added here.
    for (auto& branch : senders_) {
      if (branch->kind == kind && branch->bin) return true;
    }
    return kind == "audio" ? receiveAudio_ : receiveVideo_;
  }

  void addReceiveTransceiver(const std::string& kind) {
    warmUpDecoders();
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    // The caps name what the transceiver can receive. It comes back as a new reference, released
    // after the property is set.
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                          receiveCaps(kind).get(), &transceiver);
    if (transceiver) {
      // NACK lets a lost packet be resent instead of waiting for the next key frame.
      g_object_set(transceiver, "do-nack", TRUE, nullptr);
      gst_object_unref(transceiver);
    }
    (kind == "audio" ? receiveAudio_ : receiveVideo_) = true;
  }

  Codec defaultCodecFor(const std::string& kind) {
    // A renegotiation stays with the codec the peer accepted before. Until then it is Opus with
    // payload type 111 or H.264 with 102.
    const auto& remembered = kind == "audio" ? lastAudioCodec_ : lastVideoCodec_;
    if (remembered) return *remembered;
    return kind == "audio" ? Codec{"OPUS", 111, defaultRtpCaps("OPUS", 111)}
                           : Codec{"H264", 102, defaultRtpCaps("H264", 102)};
  }

  // Remembers what the last negotiation settled on, for later offers of our own.
  void noteNegotiatedCodecs() {
    // With several senders of one kind, the last one in the list decides. Branches that never got
    // a codec are passed over.
    for (auto& branch : senders_) {
      if (!branch->codec) continue;
      (branch->kind == "audio" ? lastAudioCodec_ : lastVideoCodec_) = branch->codec;
    }
  }

  // Before an offer is applied, each sender gets a branch that encodes with a payload type of the
  // offer and whose pad has caps: webrtcbin matches its transceivers to the offer by them.
  Future<void> prepareSendersForOffer(std::string sdpText) {
    auto self = shared_from_this();
    SdpMessage sdp(sdpText);
    // Starts with the sections that earlier negotiations gave to our senders, so no two senders
    // share one. In an offer with audio 0, video 1 and video 2, the first video track takes 1 and
    // the second finds it taken and gets 2.
    std::set<guint> taken;
    for (auto& branch : senders_) {
      if (branch->mline >= 0) taken.insert(static_cast<guint>(branch->mline));
    }
    // Started together and awaited together: each waits for its encoder's next output.
    std::vector<Future<void>> connecting;
    for (auto& branch : senders_) {
      // Left out are branches connected before, which keep their place, and senders without a
      // track.
      if ((branch->bin && !branch->builtAhead) || !branch->track) continue;
      for (guint i = 0; i < gst_sdp_message_medias_len(sdp.message); ++i) {
        if (taken.count(i)) continue;
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp.message, i);
        if (branch->kind != gst_sdp_media_get_media(media)) continue;
        std::string direction = mediaDirection(media);
        // The direction is the peer's: it must want to receive for us to send there.
        if (direction != "recvonly" && direction != "sendrecv") continue;
        auto codec = chooseCodec(media, branch->kind, PeerConnectionTuning::shared().videoCodecPreference);
        // With no codec in common here, another section of the same kind may still fit.
        if (!codec) continue;
        taken.insert(i);
        branch->mline = static_cast<int>(i);
        if (branch->builtAhead) {
          // Cleared once a section is found. If it is still set after the loop, no section wanted
          // this branch, and its feeding stops below while the encoder stays for a later offer.
          branch->builtAhead = false;
          auto builtAhead = branch->building;
          bool started = true;
          try {
            co_await builtAhead;
          } catch (const Exception&) {
            // The default codec's encoder failed; the offered codec's gets its own chance below.
            started = false;
          }
          // The early start pays off when the offer chose the same codec; then the running encoder
          // just needs connecting. `started` is tested first, so the codec of a failed branch is
          // not looked at.
          if (started && sameCodec(*branch->codec, *codec)) {
            connecting.push_back(connectBranchBuiltAhead(branch, pipeline_, webrtc_));
            break;
          }
          // Wrong codec or failed encoder: the early elements are taken out before the branch is
          // built anew for the offered codec.
          discardBranchBuiltAhead(*branch, pipeline_);
        }
        connecting.push_back(buildSenderBranch(branch, pipeline_, webrtc_, *codec));
        break;
      }
      // Built ahead for media this offer does not ask for: idle until an offer does.
      if (branch->builtAhead) branch->stopFeeding();
    }
    // A failure is rethrown by the first await; the others' are then not left unread.
    for (auto& started : connecting) started.ignore();
    for (auto& started : connecting) co_await started;
  }

  // Keeps the branch, the sender the application holds and the source in step; removeTrack undoes
  // the same three.
  void attachTrack(const std::shared_ptr<SenderBranch>& branch, const std::shared_ptr<MediaStreamTrack>& track) {
    branch->track = track;
    branch->sender->track_ = track;
    branch->feedFrom(track->source());
  }

  // The track's encoder starts now with the default codec, so that an offer naming that codec (our
  // receiver's does) is answered without waiting for an encoder to start (80–180 ms at 1080p).
  void buildAhead(const std::shared_ptr<SenderBranch>& branch) {
    // The branch encodes but is not yet connected to webrtcbin. The flag tells createOffer and
    // prepareSendersForOffer to finish the job, and the stored future tells them when it is ready.
    branch->builtAhead = true;
    branch->building = buildSenderBranchAhead(branch, pipeline_, defaultCodecFor(branch->kind));
    // Awaited by the negotiation that comes; a connection closed before it leaves it unread.
    branch->building.ignore();
  }

  // Streaming thread: a new stream from the peer gets its decoder there, its track on the main loop.
  void remotePadAdded(GstPad* pad) {
    if (debugLoggingEnabled()) debugLog(std::string("Received stream appeared: ") + GST_PAD_NAME(pad));
    // Attached here and not on the main loop, so that the first packets already have somewhere to
    // go.
    auto decoder = attachRemoteDecoder(pipeline_, pad);
    if (debugLoggingEnabled()) debugLog(std::string("Decoder attached: ") + GST_PAD_NAME(pad));
    // Without a decoder there is nothing to play, and the application hears of no track.
    if (!decoder) return;
    std::weak_ptr<Impl> weak = weak_from_this();
    runOnMainLoop([weak, decoder = *decoder] {
      if (auto self = weak.lock(); self && !self->closed_)
        self->remoteTrackArrived(decoder.source, decoder.kind, decoder.mid);
    });
  }

  void remoteTrackArrived(const std::shared_ptr<RemoteTrackSource>& source, const std::string& kind,
                          const std::optional<std::string>& mid) {
    // Kept so that close() can block delivery from each source.
    remoteSources_.push_back(source);
    std::string streamId = "default";
    std::string trackId = newIdentifier();
    // Looks for the section with the track's mid and takes its names from msid: "a=msid:abc def"
    // gives stream "abc" and track "def". Without one the stream is called "default" and the track
    // keeps a generated id.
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
      // Tracks with the same stream id land in the same MediaStream object, so the peer's audio
      // and video arrive as one stream even though onTrack is called for each.
      auto& stream = remoteStreams_[streamId];
      if (!stream) stream = std::make_shared<MediaStream>(streamId, false);
      streams.push_back(stream);
    }
    auto track = std::make_shared<MediaStreamTrack>(trackId, kind, kind == "audio" ? "Remote audio" : "Remote video",
                                                    source, true);
    // Done before onTrack, so a handler finds the track in its stream.
    for (auto& stream : streams) stream->addTrack(track);
    if (auto owner = owner_.lock(); owner && owner->onTrack) owner->onTrack(RTCTrackEvent{track, streams, mid});
  }

  // Null after close(), which hands it to the shutdown.
  GstElement* pipeline_ = nullptr;
  // Holds its own reference until the destructor runs, beyond the life of the pipeline.
  GstElement* webrtc_ = nullptr;
  guint busWatch_ = 0;
  bool closed_ = false;
  std::unique_ptr<LivenessWatch> liveness_;
  // Set when a receive-only transceiver of the kind was added, so it is not added again.
  bool receiveAudio_ = false;
  bool receiveVideo_ = false;
  // In the order the senders were created. Removing a track leaves its entry, and entries go when
  // the connection is destroyed.
  std::vector<std::shared_ptr<SenderBranch>> senders_;
  // Candidates that arrived before the first remote description, in order of arrival.
  std::vector<RTCIceCandidate> pendingCandidates_;
  std::vector<std::shared_ptr<RemoteTrackSource>> remoteSources_;
  std::map<std::string, std::shared_ptr<MediaStream>> remoteStreams_;
  std::optional<Codec> lastAudioCodec_;
  std::optional<Codec> lastVideoCodec_;
  // Shared with the rtpbin handler, which reads it from other threads.
  std::shared_ptr<OfferedPayloads> offeredPayloads_ = std::make_shared<OfferedPayloads>();
  // This side's DTLS role ("active" or "passive") since the first answer was applied.
  std::optional<std::string> dtlsRole_;
};

// ---- the public object ----

RTCPeerConnection::RTCPeerConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

RTCPeerConnection::~RTCPeerConnection() = default;

// The second map is not used. The owner link is set after build() succeeded, so a failed build
// leaves no half-made public object.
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
  // Impl throws directly here, so the exception is put into the future; callers then meet errors
  // in one place, when they await. removeTrack does the same.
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

Future<void> RTCPeerConnection::sendersStarted() { return impl_->sendersStarted(); }

// The state after the liveness watch, so it can read disconnected while webrtcbin still says
// connected.
RTCPeerConnectionState RTCPeerConnection::connectionState() const { return impl_->connectionState_; }
RTCIceConnectionState RTCPeerConnection::iceConnectionState() const { return impl_->iceState_; }
RTCIceGatheringState RTCPeerConnection::iceGatheringState() const { return impl_->gatheringState_; }
RTCSignalingState RTCPeerConnection::signalingState() const { return impl_->signalingState_; }

Future<void> RTCPeerConnection::close() { return impl_->close(); }

// Closes and then drops the handlers. A handler that captures a strong pointer to the connection
// would otherwise keep it alive through itself. The object must exist until this completes, since
// the handlers are cleared after the wait.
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
