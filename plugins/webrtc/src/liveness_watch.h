// Whether a connected peer is still there. libnice notices a peer that stopped answering only
// after its keep-alive period (about 50 s measured); a connected peer always sends something (media,
// or RTCP at least every second), so a few seconds without a packet mean it is gone.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "tessaron/platform/timer.h"
#include "tessaron/webrtc/peer_connection.h"

namespace tessaron::webrtc {

// The decision alone, fed with packet counts and times.
class SilenceDetector {
 public:
  enum class Change { kNone, kWentSilent, kHeardAgain };

  explicit SilenceDetector(std::chrono::milliseconds limit) : limit_(limit) {}

  // Listening starts: the count so far, heard now.
  void start(std::uint64_t packets, std::chrono::steady_clock::time_point now);
  // A new reading of the packet count.
  Change observe(std::uint64_t packets, std::chrono::steady_clock::time_point now);
  bool silent() const { return silent_; }

 private:
  std::chrono::milliseconds limit_;
  std::uint64_t packets_ = 0;
  std::chrono::steady_clock::time_point heard_;
  bool silent_ = false;
};

// The connection state the application sees: webrtcbin's own, except that a connected transport
// from which nothing arrived for the silence limit reads "disconnected" until packets come again.
class LivenessWatch {
 public:
  using Report = std::function<void(RTCPeerConnectionState)>;

  // `webrtc` is borrowed and must outlive the watch; `report` gets every state, repeats included.
  LivenessWatch(GstElement* webrtc, std::chrono::milliseconds silenceLimit, Report report);
  ~LivenessWatch();
  LivenessWatch(const LivenessWatch&) = delete;
  LivenessWatch& operator=(const LivenessWatch&) = delete;

  // webrtcbin's view of the connection changed.
  void transportStateChanged(RTCPeerConnectionState state);
  void stop();

 private:
  // Counts packets leaving webrtcbin's ICE sources, including those created since the last call.
  void tapIncomingPackets();
  void check();

  GstElement* webrtc_;
  Report report_;
  SilenceDetector detector_;
  RTCPeerConnectionState transport_ = RTCPeerConnectionState::kNew;
  Timer timer_;
  std::shared_ptr<std::atomic<std::uint64_t>> packets_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::set<GstElement*> tapped_;
};

}  // namespace tessaron::webrtc
