// The window's message bars: short notices at the bottom of the window, shown one at a time in the
// order they were asked for. Every screen shows its notices through the one MessageBars of the app
// scope; MessageBarHost draws the bar now showing.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "core/theme/app_theme.h"
#include "tessaron/platform/change_notifier.h"
#include "tessaron/platform/timer.h"

namespace tessaron {

struct MessageBarAction {
  std::string label;
  std::function<void()> onPressed;
};

enum class MessageBarTone {
  standard,  // the theme's message-bar colour
  failure,   // red: something the user asked for went wrong
  notice,    // dark and framed, its icon in the accent: a mode the program is now in
};

struct MessageBar {
  // How long a bar shows when its asker names no time.
  static constexpr std::chrono::milliseconds kStandardDuration{4000};

  std::string text;
  MessageBarTone tone = MessageBarTone::standard;
  std::string icon;  // a symbolic icon name shown before the text (none when empty)
  std::optional<MessageBarAction> action;
  std::chrono::milliseconds duration = kStandardDuration;
  // A persistent bar outlives its duration: it stays until it is dismissed, replaced (hideCurrent) or
  // its action is pressed.
  bool persistent = false;
  // The state the bar reports (empty for passing events): withdraw(topic) takes it away once that
  // state has ended.
  std::string topic;
};

class MessageBars : public ChangeNotifier {
 public:
  explicit MessageBars(TimerScheduler& timers = TimerScheduler::mainLoop()) : timers_(timers) {}

  // Queues the bar; it shows once every bar asked for before it has gone.
  void show(MessageBar bar);
  // Removes the bar now showing; the next queued one shows.
  void hideCurrent();
  // The user pressed the bar's action: the bar goes, then the action runs.
  void pressAction();
  // Removes the bar now showing and every queued one.
  void clear();
  // Removes every bar, showing or queued, about the topic (a state that has ended).
  void withdraw(const std::string& topic);

  // The bar now showing, or nullptr.
  const MessageBar* current() const { return bars_.empty() ? nullptr : &bars_.front(); }
  // Changes whenever another bar starts showing, so a view can tell a new bar from the same one.
  std::uint64_t currentSerial() const { return serial_; }
  // Bars waiting behind the current one.
  std::size_t waiting() const { return bars_.empty() ? 0 : bars_.size() - 1; }

 private:
  void showFront();

  TimerScheduler& timers_;
  std::deque<MessageBar> bars_;
  Timer expiry_;
  std::uint64_t serial_ = 0;
};

}  // namespace tessaron
