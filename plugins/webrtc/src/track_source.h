// Where a track's media comes from: a capture device, the fake camera or a peer's decoder. Frames
// arrive on GStreamer threads and are handed to every sink (peer senders, renderers) there.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tessaron/platform/future.h"

namespace tessaron::webrtc {

class TrackSource {
 public:
  // Called on a streaming thread with a sample the sink may reference but not change.
  using Sink = std::function<void(GstSample* sample)>;

  explicit TrackSource(std::string kind) : kind_(std::move(kind)) {}
  virtual ~TrackSource() = default;
  TrackSource(const TrackSource&) = delete;
  TrackSource& operator=(const TrackSource&) = delete;

  const std::string& kind() const { return kind_; }

  int addSink(Sink sink);
  void removeSink(int id);

  // From any thread. A disabled source turns audio into silence and video into black.
  void deliver(GstSample* sample);

  bool enabled() const { return enabled_.load(); }
  virtual void setEnabled(bool enabled) { enabled_.store(enabled); }

  std::uint64_t samplesDelivered() const { return delivered_.load(); }

  // Releases the device or decoder behind the source. Idempotent.
  virtual Future<void> stop() { return Future<void>::value(); }
  // Moves to the next camera; false when there is none other. Only capture sources can.
  virtual Future<bool> switchDevice() { return Future<bool>::value(false); }
  // Clockwise degrees to turn the picture upright.
  virtual int rotation() const { return 0; }

 private:
  std::string kind_;
  std::mutex mutex_;
  std::map<int, std::shared_ptr<Sink>> sinks_;
  int nextId_ = 1;
  std::atomic<bool> enabled_{true};
  std::atomic<std::uint64_t> delivered_{0};
};

// The same sample with silent audio or black video, or nullptr when the format has no black.
GstSample* makeMutedSample(GstSample* sample, const std::string& kind);

}  // namespace tessaron::webrtc
