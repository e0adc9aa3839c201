// The announcement of a failed camera session: a red message bar with "Retry", shown once per
// failure however often the camera screens redraw. One memory serves every camera screen of the
// process.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "domain/models/connection_state.h"
#include "presentation/screens/app_scope.h"

namespace tessaron {

// The message-bar topic of a camera session's failure.
inline constexpr const char* kCameraFailureTopic = "camera-failure";

// What a failed status says beyond its message: its error code when that is a sentence of its own
// (not a machine code such as "permission_denied", and not the message again).
std::optional<std::string> failureDetail(const LinkStatus& status);

// The message, with the detail on a second line when there is one.
std::string failureText(const LinkStatus& status);

// Called on every redraw of the pairing scanner and the camera workspace. A camera failure not
// announced before is shown after the current frame, if the view (shown) is still on screen; the bar
// is withdrawn once the status is no longer that failure.
void reportStatusError(const AppScope& scope, SessionController& controller, std::function<bool()> shown);

// The failure message announced last (none after a redraw that saw no failure).
const std::optional<std::string>& lastReportedStatusError();

}  // namespace tessaron

namespace tessaron {

// The view that reported goes off screen: its failure bar goes with it (it is not shown again for the
// same failure; the workspace's banner keeps showing it).
void withdrawStatusError(const AppScope& scope);

}  // namespace tessaron
