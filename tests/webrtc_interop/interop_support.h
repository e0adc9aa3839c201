// What both interop test files share: the codec of a description, the received audio, and
// signalling handlers whose failures the test sees.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "chromium.h"
#include "tessaron/platform/future.h"

namespace tessaron::testing {

// The encoding name ("H264", "VP8", ...) of the first payload type of the first video section
// with that direction ("sendonly", "recvonly", ...) and a port other than 0.
std::string firstVideoCodec(const std::string& sdp, const std::string& direction);

// Replaces the engine's audio output while it lives: received audio goes to a sink that measures it.
class ReceivedAudio {
 public:
  ReceivedAudio();
  ~ReceivedAudio();
  ReceivedAudio(const ReceivedAudio&) = delete;
  ReceivedAudio& operator=(const ReceivedAudio&) = delete;

  // Samples (per channel) that reached the output, and the loudest of them (0..32767).
  std::uint64_t samples() const { return level_->samples.load(); }
  int peak() const { return level_->peak.load(); }

 private:
  struct Level {
    std::atomic<std::uint64_t> samples{0};
    std::atomic<int> peak{0};
  };
  std::shared_ptr<Level> level_ = std::make_shared<Level>();
};

// Runs a signalling handler to its end and keeps its failure for the test to report.
class HandlerErrors {
 public:
  void watch(Future<void> handling);
  const std::vector<std::string>& all() const { return *errors_; }

 private:
  // Shared with handlers that may finish after a failed test has let go of this.
  std::shared_ptr<std::vector<std::string>> errors_ = std::make_shared<std::vector<std::string>>();
};

// Candidates from the other side for the page's RTCPeerConnection: held until the page has the
// remote description, then added in the order they came.
class PageCandidates {
 public:
  explicit PageCandidates(Chromium& browser) : browser_(browser) {}

  // A "candidate" message of the protocol.
  Future<void> add(nlohmann::json message);
  // The page has applied the remote description: what was held is added now.
  Future<void> remoteDescriptionSet();

 private:
  Future<void> addToPage(nlohmann::json message);

  Chromium& browser_;
  bool ready_ = false;
  nlohmann::json held_ = nlohmann::json::array();
};

}  // namespace tessaron::testing
