/*
 * Keeps a producer's sinks and passes pictures on to them. One mutex guards the tables, but
 * deliver copies the shared pointers and calls the sinks unlocked, so a sink may add or remove
 * sinks, and one removed meanwhile stays alive until delivery ends.
 */
#include "tessaron/engine/video_source.h"

#include <algorithm>
#include <vector>

namespace tessaron::engine {

int VideoSource::addSink(VideoSink sink) {
  std::lock_guard lock(mutex_);
  const int id = nextId_++;
  sinks_[id] = std::make_shared<VideoSink>(std::move(sink));
  return id;
}

void VideoSource::removeSink(int id) {
  std::lock_guard lock(mutex_);
  sinks_.erase(id);
  drawSizes_.erase(id);
}

bool VideoSource::hasSinks() const {
  std::lock_guard lock(mutex_);
  return !sinks_.empty();
}

void VideoSource::setSinkDrawSize(int id, std::optional<PictureSize> size) {
  std::lock_guard lock(mutex_);
  // A size left for a removed sink would upset the count comparison in drawSizeWanted.
  if (!sinks_.contains(id)) return;
  if (size) {
    drawSizes_[id] = *size;
  } else {
    drawSizes_.erase(id);
  }
}

std::optional<PictureSize> VideoSource::drawSizeWanted() const {
  std::lock_guard lock(mutex_);
  if (sinks_.empty() || drawSizes_.size() < sinks_.size()) return std::nullopt;
  PictureSize largest;
  for (const auto& [id, size] : drawSizes_) {
    // Each side is taken separately: 1280x720 and 720x1280 give 1280x1280.
    largest.width = std::max(largest.width, size.width);
    largest.height = std::max(largest.height, size.height);
  }
  return largest;
}

void VideoSource::deliver(const VideoFrame& frame) {
  std::vector<std::shared_ptr<VideoSink>> sinks;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, sink] : sinks_) sinks.push_back(sink);
  }
  for (auto& sink : sinks) (*sink)(frame);
}

}  // namespace tessaron::engine
