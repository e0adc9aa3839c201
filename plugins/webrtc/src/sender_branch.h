// One outgoing track's way into the peer's pipeline: a branch that encodes the track's samples with
// the negotiated codec, payloads them and feeds a webrtcbin sink pad.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <optional>
#include <string>

#include "codec_choice.h"
#include "tessaron/platform/future.h"
#include "tessaron/webrtc/peer_connection.h"
#include "track_source.h"

namespace tessaron::webrtc {

struct SenderBranch {
  std::shared_ptr<RTCRtpSender> sender;
  std::string kind;
  std::string streamId;
  std::shared_ptr<MediaStreamTrack> track;
  std::shared_ptr<TrackSource> source;
  int sinkId = 0;
  GstElement* bin = nullptr;     // owned by the pipeline; nothing until built
  GstElement* appsrc = nullptr;  // owned reference
  GstPad* webrtcPad = nullptr;   // owned reference
  std::optional<Codec> codec;
  int mline = -1;
  // Built with this side's default codec when the track was added, before anyone offered: the
  // encoder is running by the time an offer names the same codec. Cleared once negotiated.
  bool builtAhead = false;
  Future<void> building;
  // While built ahead the bin is linked to nothing (webrtcbin must not see a sender that no
  // offer may ask for) and its output is dropped.
  gulong dropProbe = 0;

  SenderBranch() = default;
  ~SenderBranch();
  SenderBranch(const SenderBranch&) = delete;
  SenderBranch& operator=(const SenderBranch&) = delete;

  // Takes the source's samples from now on; once the branch is built they reach the encoder.
  void feedFrom(std::shared_ptr<TrackSource> newSource);
  // No more samples from the source.
  void stopFeeding();
  // Asks the encoder for a key frame now: what it sent before DTLS was up never reached the peer,
  // whose decoder would otherwise wait for the next one or for its own request.
  void requestKeyFrame();
};

// The encoder and payloader for a codec: x264 or libvpx tuned for live latency, at about
// 2.5 Mbit/s for 720p and 5 Mbit/s for 1080p (0.8 to 8 Mbit/s in all).
std::string encoderDescription(const Codec& codec, int width, int height);

// The whole branch from the track's appsrc ("src") to a capsfilter named "rtpcaps".
std::string senderBinDescription(const std::string& kind, const Codec& codec);

// Whether a branch built for `built` sends exactly what `wanted` asks for.
bool sameCodec(const Codec& built, const Codec& wanted);

// Builds the branch into the pipeline, links it to a new webrtcbin sink pad, sets the transceiver
// send-only and completes once the pad has caps (webrtcbin decides a transceiver's kind from them).
// Fails with an OperationError when the encoder cannot be built, linked or produces nothing.
Future<void> buildSenderBranch(std::shared_ptr<SenderBranch> branch, GstElement* pipeline, GstElement* webrtc,
                               Codec codec);

// The same, ahead of any offer: the encoder runs, linked to nothing, and completes once it has
// produced caps. Then either connectBranchBuiltAhead, when the negotiation chose that codec, or
// discardBranchBuiltAhead and buildSenderBranch for the chosen one.
Future<void> buildSenderBranchAhead(std::shared_ptr<SenderBranch> branch, GstElement* pipeline, Codec codec);
Future<void> connectBranchBuiltAhead(std::shared_ptr<SenderBranch> branch, GstElement* pipeline, GstElement* webrtc);
void discardBranchBuiltAhead(SenderBranch& branch, GstElement* pipeline);

}  // namespace tessaron::webrtc
