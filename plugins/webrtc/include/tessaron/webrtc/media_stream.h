// Media streams and tracks, shaped like the W3C Media Capture interfaces.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessaron/engine/video_source.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/future.h"

namespace tessaron::webrtc {

// A failure of the media engine (a device, a description, a candidate). The name is the W3C
// error name ("NotFoundError", "OverconstrainedError", "OperationError", ...).
class MediaException : public Exception {
 public:
  MediaException(std::string name, std::string message) : Exception(std::move(message)), name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  std::string toString() const override { return name_ + ": " + message(); }

 private:
  std::string name_;
};

class TrackSource;

class MediaStreamTrack {
 public:
  // Tracks are made by the engine (getUserMedia, a peer connection's remote side).
  MediaStreamTrack(std::string id, std::string kind, std::string label, std::shared_ptr<TrackSource> source,
                   bool remote);
  ~MediaStreamTrack();
  MediaStreamTrack(const MediaStreamTrack&) = delete;
  MediaStreamTrack& operator=(const MediaStreamTrack&) = delete;

  const std::string& id() const { return id_; }
  // "audio" or "video".
  const std::string& kind() const { return kind_; }
  const std::string& label() const { return label_; }
  bool isRemote() const { return remote_; }

  // A disabled track stays attached: audio sends silence, video sends black frames.
  bool enabled() const;
  void setEnabled(bool enabled);

  // "live" or "ended".
  std::string readyState() const;
  // Ends the track and releases its device once no other track uses it.
  Future<void> stop();

  const std::shared_ptr<TrackSource>& source() const { return source_; }

  // A video track's decoded pictures as engine frames, converted once for every sink that watches
  // (the on-screen view, the virtual camera); null for an audio track. Main loop only.
  std::shared_ptr<engine::VideoSource> videoFrames();

 private:
  std::string id_;
  std::string kind_;
  std::string label_;
  std::shared_ptr<TrackSource> source_;
  bool remote_;
  bool ended_ = false;
  std::shared_ptr<engine::VideoSource> frames_;
};

class MediaStream {
 public:
  MediaStream(std::string id, bool local) : id_(std::move(id)), local_(local) {}

  const std::string& id() const { return id_; }
  // True for a stream from this machine's devices, false for one received from a peer.
  bool isLocal() const { return local_; }

  std::vector<std::shared_ptr<MediaStreamTrack>> getTracks() const { return tracks_; }
  std::vector<std::shared_ptr<MediaStreamTrack>> getAudioTracks() const { return tracksOfKind("audio"); }
  std::vector<std::shared_ptr<MediaStreamTrack>> getVideoTracks() const { return tracksOfKind("video"); }
  void addTrack(std::shared_ptr<MediaStreamTrack> track);
  void removeTrack(const std::shared_ptr<MediaStreamTrack>& track);

  // Stops every track (audio first, then video).
  Future<void> dispose();

 private:
  std::vector<std::shared_ptr<MediaStreamTrack>> tracksOfKind(const std::string& kind) const;

  std::string id_;
  bool local_;
  std::vector<std::shared_ptr<MediaStreamTrack>> tracks_;
};

}  // namespace tessaron::webrtc
