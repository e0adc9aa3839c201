// The receiver's app around Chromium as the receiver: it serves the endpoint our camera joins,
// offers to receive once the camera has joined, answers the camera's renegotiations and asks it
// for other qualities. Shared by the interop tests and the performance benchmark.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "chromium.h"
#include "interop_support.h"
#include "signaling_socket.h"

namespace tessaron::testing {

class ChromiumReceiver {
 public:
  static constexpr int kPort = 8090;
  static constexpr const char* kToken = "interop-token-0123456789";

  // Serves the endpoint on address:kPort; the page offers to receive video in the codec
  // ("H264", "VP8") only, and sound unless told not to.
  ChromiumReceiver(Chromium& browser, std::string codec, const std::string& address, bool withSound = true);
  ~ChromiumReceiver();
  ChromiumReceiver(const ChromiumReceiver&) = delete;
  ChromiumReceiver& operator=(const ChromiumReceiver&) = delete;

  void requestQuality(const std::string& quality);

  // What Chromium decodes: {"width", "height", "framesDecoded", "mimeType"}, or null before any.
  nlohmann::json receivedVideo();
  // What Chromium hears: {"packets", "energy"}.
  nlohmann::json receivedAudio();

  SignalingSocket* socket() const { return endpoint_.socket(); }
  const std::string& streamQuality() const { return streamQuality_; }
  int refusals() const { return endpoint_.refusals; }
  // When the camera joined (g_get_monotonic_time), or 0 before.
  std::int64_t joinedUs() const { return joinedUs_; }

  HandlerErrors errors;

 private:
  Future<void> offer();
  Future<void> handle(nlohmann::json message);

  Chromium& browser_;
  std::string codec_;
  bool withSound_;
  ReceiverEndpoint endpoint_;
  std::string streamQuality_;
  PageCandidates candidates_{browser_};
  std::int64_t joinedUs_ = 0;
};

}  // namespace tessaron::testing
