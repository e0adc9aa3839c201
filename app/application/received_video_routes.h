// Where a receiver session's decoded video goes, in one place. Each transport has one decoded-video
// source, and this class connects it to the sinks:
//
//   Wi-Fi:  the peer's video track (its pictures converted once, in the WebRTC plug-in)
//             ├─► on-screen view: the remote renderer
//             └─► virtual camera: the native side's feeder
//   USB:    the texture the native USB receiver fills from its decoder
//             ├─► on-screen view: the screen shows the texture by its id
//             └─► virtual camera: the native side's feeder
//
// Sinks are called on the source's GStreamer streaming thread. The virtual camera is fed straight
// from the source, so it runs whether or not any view exists. (The peer's sound plays on the
// engine's audio output; a virtual microphone would be connected here as one more sink.)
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
  ReceivedVideoRoutes(webrtc::RTCVideoRenderer& view, VirtualCameraService& virtualCamera);
  ~ReceivedVideoRoutes();
  ReceivedVideoRoutes(const ReceivedVideoRoutes&) = delete;
  ReceivedVideoRoutes& operator=(const ReceivedVideoRoutes&) = delete;

  // The peer's stream: shown in the view, its video track fed to the virtual camera.
  void routeWifiStream(std::shared_ptr<webrtc::MediaStream> stream);
  // The USB receiver's texture: fed to the virtual camera (the screen shows it by id).
  void routeUsbVideo(std::shared_ptr<engine::VideoSource> video);
  // Empties the view and stops feeding the virtual camera.
  void clear();

 private:
  void feedVirtualCamera(std::shared_ptr<engine::VideoSource> source);
  void stopFeedingVirtualCamera();

  webrtc::RTCVideoRenderer& view_;
  VirtualCameraService& virtualCamera_;
  std::shared_ptr<engine::VideoSource> fed_;
  int virtualCameraSink_ = 0;
};

}  // namespace tessaron
