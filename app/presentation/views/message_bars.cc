/*
 * Runs a first-in, first-out queue whose front entry is the bar on show. A bar that reaches the
 * front gets a new serial and, unless persistent, an expiry timer. Expiry and dismissal both go
 * through hideCurrent(), which moves the queue on.
 */
#include "presentation/views/message_bars.h"

#include <utility>

namespace tessaron {

void MessageBars::show(MessageBar bar) {
  bars_.push_back(std::move(bar));
  if (bars_.size() == 1) showFront();
}

void MessageBars::hideCurrent() {
  if (bars_.empty()) return;
  expiry_.cancel();
  bars_.pop_front();
  if (!bars_.empty()) {
    showFront();
  } else {
    notifyListeners();
  }
}

void MessageBars::pressAction() {
  if (bars_.empty()) return;
  // The callback is copied out because hideCurrent() destroys the bar that holds it.
  std::function<void()> onPressed;
  if (bars_.front().action) onPressed = bars_.front().action->onPressed;
  hideCurrent();
  if (onPressed) onPressed();
}

void MessageBars::clear() {
  if (bars_.empty()) return;
  expiry_.cancel();
  bars_.clear();
  notifyListeners();
}

void MessageBars::withdraw(const std::string& topic) {
  if (topic.empty() || bars_.empty()) return;
  const bool currentGoes = bars_.front().topic == topic;
  // Queued bars go before the front one, so that hideCurrent() cannot bring up another bar about
  // the same topic.
  for (auto it = bars_.begin() + 1; it != bars_.end();) {
    it = it->topic == topic ? bars_.erase(it) : it + 1;
  }
  if (currentGoes) hideCurrent();
}

void MessageBars::showFront() {
  ++serial_;
  expiry_.cancel();
  if (!bars_.front().persistent) {
    // The timer may hide only the bar it was started for; a later bar has another serial.
    const std::uint64_t shown = serial_;
    expiry_ = timers_.once(bars_.front().duration, [this, shown] {
      if (serial_ == shown) hideCurrent();
    });
  }
  notifyListeners();
}

}  // namespace tessaron
