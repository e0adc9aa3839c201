// The one place where a session's signalling objects become typed messages, so that the controller
// handles messages and never sees JSON.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "domain/signaling/signaling_message.h"
#include "tessaron/platform/future.h"

namespace tessaron {

using SignalHandler = std::function<Future<void>(signaling::Message)>;

// What the signalling service calls with each object: handler gets the decoded message; a message
// of a kind that is skipped is logged and dropped; a malformed one fails the returned future.
std::function<Future<void>(nlohmann::json)> decodingSignals(SignalHandler handler);

}  // namespace tessaron
