/*
 * Moves the virtual camera's sink from one decoded-video source to the next. Both routes and
 * clear() first take it off the old source, so this object feeds the camera from at most one; fed_
 * and virtualCameraSink_ change together.
 */
#include "application/received_video_routes.h"

#include <utility>

#include "data/services/virtual_camera_service.h"
#include "tessaron/webrtc/media_stream.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron {

ReceivedVideoRoutes::ReceivedVideoRoutes(webrtc::RTCVideoRenderer& view, VirtualCameraService& virtualCamera)
    : view_(view), virtualCamera_(virtualCamera) {}

ReceivedVideoRoutes::~ReceivedVideoRoutes() { stopFeedingVirtualCamera(); }

void ReceivedVideoRoutes::routeWifiStream(std::shared_ptr<webrtc::MediaStream> stream) {
  stopFeedingVirtualCamera();
  std::shared_ptr<engine::VideoSource> video;
  if (stream) {
    auto tracks = stream->getVideoTracks();
    // Only the first video track is fed. Without a stream or track, video stays null and the
    // camera gets no source.
    if (!tracks.empty()) video = tracks.front()->videoFrames();
  }
  view_.setSrcObject(std::move(stream));
  feedVirtualCamera(std::move(video));
}

void ReceivedVideoRoutes::routeUsbVideo(std::shared_ptr<engine::VideoSource> video) {
  stopFeedingVirtualCamera();
  feedVirtualCamera(std::move(video));
}

void ReceivedVideoRoutes::clear() {
  stopFeedingVirtualCamera();
  // A disposed view has already let its stream go.
  if (view_.srcObject()) view_.setSrcObject(nullptr);
}

void ReceivedVideoRoutes::feedVirtualCamera(std::shared_ptr<engine::VideoSource> source) {
  if (!source) return;
  std::optional<engine::VideoSink> sink = virtualCamera_.frameSink();
  if (!sink) return;
  virtualCameraSink_ = source->addSink(std::move(*sink));
  fed_ = std::move(source);
}

void ReceivedVideoRoutes::stopFeedingVirtualCamera() {
  // The id belongs to the source that returned it, so it is used before fed_ is released.
  if (fed_) fed_->removeSink(virtualCameraSink_);
  fed_.reset();
  virtualCameraSink_ = 0;
}

}  // namespace tessaron
