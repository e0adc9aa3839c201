/*
 * Turns the controller's status into at most one message bar per failure. The last reported
 * message is kept for the whole process and compared on each call, so repeated redraws stop early,
 * and a status without a camera failure clears it.
 */
#include "presentation/screens/camera/status_error_report.h"

#include <algorithm>
#include <chrono>

#include "application/session_controller.h"
#include "presentation/views/message_bars.h"
#include "tessaron/platform/main_loop.h"

namespace tessaron {
namespace {

std::optional<std::string>& lastReported() {
  static std::optional<std::string> message;
  return message;
}

// Lower-case letters, digits and underscores only: "permission_denied" passes, "Camera in use"
// does not. An empty string would pass too, but failureDetail has already turned it away.
bool isMachineCode(const std::string& code) {
  return std::all_of(code.begin(), code.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace

std::optional<std::string> failureDetail(const LinkStatus& status) {
  if (!status.errorCode || status.errorCode->empty()) return std::nullopt;
  const std::string& code = *status.errorCode;
  if (code == status.message || isMachineCode(code)) return std::nullopt;
  return code;
}

std::string failureText(const LinkStatus& status) {
  auto detail = failureDetail(status);
  return detail ? status.message + "\n" + *detail : status.message;
}

const std::optional<std::string>& lastReportedStatusError() { return lastReported(); }

void reportStatusError(const AppScope& scope, SessionController& controller, std::function<bool()> shown) {
  const LinkStatus& status = controller.status();
  // Only the camera role's failures: "Retry" restarts the camera, which would be wrong for a
  // receiver's failure that is still the controller's status.
  std::optional<std::string> message;
  if (status.phase == LinkPhase::failed && status.role == LinkRole::camera) message = status.message;
  // After a recovery the memory is empty, so the same message is announced again if the failure
  // returns.
  if (message == lastReported()) return;
  // Remembered before the check for message bars, so a failure counts as reported even where there
  // is no bar to show it.
  lastReported() = message;
  MessageBars* bars = scope.messageBars;
  if (!bars) return;
  bars->withdraw(kCameraFailureTopic);
  if (!message) return;

  MessageBar bar;
  bar.text = failureText(status);
  bar.tone = MessageBarTone::failure;
  bar.duration = std::chrono::seconds(6);
  bar.persistent = true;
  bar.topic = kCameraFailureTopic;
  SessionController* session = &controller;
  bar.action = MessageBarAction{"Retry", [session] { session->retrySender().ignore(); }};
  // The view may have gone by the time this runs, so shown is asked then, not now; an empty shown
  // counts as on screen.
  runOnMainLoop([bars, bar = std::move(bar), shown = std::move(shown)]() mutable {
    if (shown && !shown()) return;
    // Another report may have put up its bar in the meantime; this keeps the topic to one.
    bars->withdraw(kCameraFailureTopic);
    bars->show(std::move(bar));
  });
}

// lastReported() is left as it is, which is what keeps the same failure from coming back.
void withdrawStatusError(const AppScope& scope) {
  if (scope.messageBars) scope.messageBars->withdraw(kCameraFailureTopic);
}

}  // namespace tessaron
