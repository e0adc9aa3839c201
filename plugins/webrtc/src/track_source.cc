/*
 * Hands each sample to the sinks registered at that moment, on the calling thread, swapping it for
 * one silent or black copy when the source is disabled. The sink map is guarded by a mutex that is
 * released before the sinks run.
 */
#include "track_source.h"

#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include <cstring>
#include <vector>

namespace tessaron::webrtc {

int TrackSource::addSink(Sink sink) {
  std::lock_guard lock(mutex_);
  int id = nextId_++;
  sinks_[id] = std::make_shared<Sink>(std::move(sink));
  return id;
}

void TrackSource::removeSink(int id) {
  std::lock_guard lock(mutex_);
  sinks_.erase(id);
}

void TrackSource::deliver(GstSample* sample) {
  // Copied pointers let a sink add or remove sinks without deadlock. A sink removed meanwhile may
  // still get this sample.
  std::vector<std::shared_ptr<Sink>> sinks;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, sink] : sinks_) sinks.push_back(sink);
  }
  delivered_.fetch_add(1);
  if (sinks.empty()) return;
  GstSample* muted = nullptr;
  if (!enabled()) {
    muted = makeMutedSample(sample, kind_);
    if (!muted) return;
    sample = muted;
  }
  for (auto& sink : sinks) (*sink)(sample);
  if (muted) gst_sample_unref(muted);
}

GstSample* makeMutedSample(GstSample* sample, const std::string& kind) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  if (!buffer || !caps) return nullptr;
  GstBuffer* copy = gst_buffer_new_allocate(nullptr, gst_buffer_get_size(buffer), nullptr);
  // Copies flags, timestamps and metas but no media, so the muted buffer keeps its place in time.
  gst_buffer_copy_into(copy, buffer, GST_BUFFER_COPY_METADATA, 0, -1);
  GstMapInfo map;
  if (!gst_buffer_map(copy, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(copy);
    return nullptr;
  }
  bool ok = true;
  if (kind == "audio") {
    std::memset(map.data, 0, map.size);
  } else {
    GstVideoInfo info;
    if (gst_video_info_from_caps(&info, caps) && GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_I420) {
      // Black in limited-range YUV: luma 16, neutral chroma.
      std::size_t lumaSize = GST_VIDEO_INFO_PLANE_OFFSET(&info, 1);
      // At 640x480 with no row padding, luma is the first 307200 bytes and both chroma planes the
      // last 153600.
      std::memset(map.data, 16, lumaSize);
      std::memset(map.data + lumaSize, 128, map.size - lumaSize);
    } else {
      ok = false;
    }
  }
  gst_buffer_unmap(copy, &map);
  if (!ok) {
    gst_buffer_unref(copy);
    return nullptr;
  }
  GstSample* muted = gst_sample_new(copy, caps, gst_sample_get_segment(sample), nullptr);
  // The new sample holds its own reference.
  gst_buffer_unref(copy);
  return muted;
}

}  // namespace tessaron::webrtc
