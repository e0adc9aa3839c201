// Where a receiver session's decoded video goes, in one place. Each transport has one decoded-video
// source, which this class keeps as the session's current source and connects to the sinks:
//
//   Wi-Fi:  the peer's video track (its pictures converted once, in the WebRTC plug-in)
//   USB:    the texture the native USB receiver fills from its decoder
//             ├─► virtual camera: the native side's feeder (connected here)
//             ├─► on-screen view: the screen's engine::VideoView, a sink it adds to current()
//             └─► Wi-Fi only: the remote renderer, which reports the stream's size
//
// Sinks are called on the source's GStreamer streaming thread. The virtual camera is fed straight
// from the source, so it runs whether or not any view exists. (The peer's sound goes through the
// engine's audio output, which the virtual microphone takes over while it exists.)
#pragma once

#include <memory>

#include "tessaron/engine/video_source.h"

namespace tessaron {

class VirtualCameraService;

namespace webrtc {
class MediaStream;
class RTCVideoRenderer;
}  // namespace webrtc

class ReceivedVideoRoutes {
 public:
  ReceivedVideoRoutes(webrtc::RTCVideoRenderer& renderer, VirtualCameraService& virtualCamera);
  ~ReceivedVideoRoutes();
  ReceivedVideoRoutes(const ReceivedVideoRoutes&) = delete;
  ReceivedVideoRoutes& operator=(const ReceivedVideoRoutes&) = delete;

  // The peer's stream: given to the renderer, its video track the current source.
  void routeWifiStream(std::shared_ptr<webrtc::MediaStream> stream);
  // The USB receiver's texture: the current source.
  void routeUsbVideo(std::shared_ptr<engine::VideoSource> video);
  // No current source; the renderer lets its stream go.
  void clear();

  // The session's decoded video, whichever transport carries it; none between sessions.
  const std::shared_ptr<engine::VideoSource>& current() const { return current_; }

 private:
  void makeCurrent(std::shared_ptr<engine::VideoSource> source);

  webrtc::RTCVideoRenderer& renderer_;
  VirtualCameraService& virtualCamera_;
  std::shared_ptr<engine::VideoSource> current_;
  int virtualCameraSink_ = 0;
};

}  // namespace tessaron
