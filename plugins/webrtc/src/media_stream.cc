/*
 * Implements tracks, which forward to a shared source, and streams, which are lists of shared
 * tracks. A track ends once and for good, and ending a local one also stops its source. Disposing
 * of a stream stops its tracks but leaves them in the list.
 */
#include "tessaron/webrtc/media_stream.h"

#include <algorithm>

#include "track_frames.h"
#include "track_source.h"

namespace tessaron::webrtc {

MediaStreamTrack::MediaStreamTrack(std::string id, std::string kind, std::string label,
                                   std::shared_ptr<TrackSource> source, bool remote)
    : id_(std::move(id)), kind_(std::move(kind)), label_(std::move(label)), source_(std::move(source)), remote_(remote) {}

MediaStreamTrack::~MediaStreamTrack() {
  // A local device must not stay open because nobody called stop().
  if (!remote_ && !ended_ && source_) source_->stop().ignore();
}

bool MediaStreamTrack::enabled() const { return source_ ? source_->enabled() : false; }

void MediaStreamTrack::setEnabled(bool enabled) {
  if (source_) source_->setEnabled(enabled);
}

std::shared_ptr<engine::VideoSource> MediaStreamTrack::videoFrames() {
  if (kind_ != "video" || !source_) return nullptr;
  // Created on the first request and kept, so later callers share the same frames object.
  if (!frames_) frames_ = TrackFrames::create(source_);
  return frames_;
}

std::string MediaStreamTrack::readyState() const { return ended_ ? "ended" : "live"; }

Future<void> MediaStreamTrack::stop() {
  if (ended_) return Future<void>::value();
  // Set before the source is stopped, so that a second stop() or the destructor does not stop it
  // again. A remote track is only marked as ended.
  ended_ = true;
  if (remote_ || !source_) return Future<void>::value();
  return source_->stop();
}

void MediaStream::addTrack(std::shared_ptr<MediaStreamTrack> track) {
  if (std::find(tracks_.begin(), tracks_.end(), track) == tracks_.end()) tracks_.push_back(std::move(track));
}

void MediaStream::removeTrack(const std::shared_ptr<MediaStreamTrack>& track) {
  tracks_.erase(std::remove(tracks_.begin(), tracks_.end(), track), tracks_.end());
}

std::vector<std::shared_ptr<MediaStreamTrack>> MediaStream::tracksOfKind(const std::string& kind) const {
  std::vector<std::shared_ptr<MediaStreamTrack>> result;
  for (const auto& track : tracks_) {
    if (track->kind() == kind) result.push_back(track);
  }
  return result;
}

Future<void> MediaStream::dispose() {
  // Works on its own list, so tracks added or removed during the waits do not disturb the loop.
  // Tracks stop one after another, audio first.
  auto tracks = getAudioTracks();
  for (auto& track : getVideoTracks()) tracks.push_back(track);
  for (auto& track : tracks) co_await track->stop();
}

}  // namespace tessaron::webrtc
