/*
 * Keeps one current video source and moves the virtual camera's sink along with it. Wi-Fi, USB and
 * clearing all pass through makeCurrent, so the old source is unhooked before the new one is
 * connected.
 */
#include "application/received_video_routes.h"

#include <utility>

#include "data/services/virtual_camera_service.h"
#include "tessaron/webrtc/media_stream.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron {

ReceivedVideoRoutes::ReceivedVideoRoutes(webrtc::RTCVideoRenderer& renderer, VirtualCameraService& virtualCamera)
    : renderer_(renderer), virtualCamera_(virtualCamera) {}

// Only the sink is removed; the renderer keeps its stream unless clear() ran first.
ReceivedVideoRoutes::~ReceivedVideoRoutes() { makeCurrent(nullptr); }

void ReceivedVideoRoutes::routeWifiStream(std::shared_ptr<webrtc::MediaStream> stream) {
  std::shared_ptr<engine::VideoSource> video;
  if (stream) {
    auto tracks = stream->getVideoTracks();
    if (!tracks.empty()) video = tracks.front()->videoFrames();
  }
  renderer_.setSrcObject(std::move(stream));
  makeCurrent(std::move(video));
}

void ReceivedVideoRoutes::routeUsbVideo(std::shared_ptr<engine::VideoSource> video) { makeCurrent(std::move(video)); }

void ReceivedVideoRoutes::clear() {
  makeCurrent(nullptr);
  // A disposed renderer has already let its stream go.
  if (renderer_.srcObject()) renderer_.setSrcObject(nullptr);
}

// The sink id belongs to the old source, so it is removed there first. Without a frame sink the
// source still becomes current, unfed to the virtual camera.
void ReceivedVideoRoutes::makeCurrent(std::shared_ptr<engine::VideoSource> source) {
  if (current_) current_->removeSink(virtualCameraSink_);
  virtualCameraSink_ = 0;
  current_ = std::move(source);
  if (!current_) return;
  if (std::optional<engine::VideoSink> sink = virtualCamera_.frameSink()) {
    virtualCameraSink_ = current_->addSink(std::move(*sink));
  }
}

}  // namespace tessaron
