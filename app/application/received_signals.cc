#include "application/received_signals.h"

#include <utility>
#include <variant>

#include "domain/signaling/signaling_codec.h"
#include "tessaron/platform/log.h"

namespace tessaron {

namespace {

// A coroutine of its own, so that a malformed message fails the future instead of throwing at the
// caller.
Future<void> handleObject(SignalHandler handler, nlohmann::json object) {
  signaling::Decoded decoded = signaling::decode(object);
  if (auto* message = std::get_if<signaling::Message>(&decoded)) {
    co_await handler(std::move(*message));
    co_return;
  }
  const auto& rejection = std::get<signaling::Rejection>(decoded);
  signaling::throwIfMalformed(rejection);
  debugLog("Signalling message skipped: " + rejection.reason);
}

}  // namespace

std::function<Future<void>(nlohmann::json)> decodingSignals(SignalHandler handler) {
  return [handler = std::move(handler)](nlohmann::json object) { return handleObject(handler, std::move(object)); };
}

}  // namespace tessaron
