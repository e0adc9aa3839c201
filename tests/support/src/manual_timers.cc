/*
 * Keeps timers in a map keyed by rising ids and fires them synchronously inside advance(), on the
 * caller's thread. Scheduling only adds an entry; the returned Timer's stop action erases it.
 */
#include "tessaron/testing/manual_timers.h"

#include <algorithm>

namespace tessaron::testing {

Timer ManualTimerScheduler::once(std::chrono::milliseconds after, std::function<void()> fn) {
  return add(after, std::chrono::milliseconds(0), std::move(fn));
}

Timer ManualTimerScheduler::periodic(std::chrono::milliseconds every, std::function<void()> fn) {
  // The repeat interval is at least 1 ms: a zero one would mark a one-shot timer.
  return add(every, std::max(every, std::chrono::milliseconds(1)), std::move(fn));
}

Timer ManualTimerScheduler::add(std::chrono::milliseconds after, std::chrono::milliseconds every,
                                std::function<void()> fn) {
  const std::uint64_t id = nextId_++;
  (*timers_)[id] = Entry{now_ + std::max(after, std::chrono::milliseconds(0)), every,
                         std::make_shared<std::function<void()>>(std::move(fn))};
  // Held weakly, so a Timer may outlive the scheduler; erasing an id that has already fired does
  // nothing.
  std::weak_ptr<std::map<std::uint64_t, Entry>> weak = timers_;
  return Timer::fromStop([weak, id] {
    if (auto timers = weak.lock()) timers->erase(id);
  });
}

void ManualTimerScheduler::advance(std::chrono::milliseconds by) {
  const auto end = now_ + by;
  for (;;) {
    // The earliest due timer; ties fire in the order they were scheduled.
    auto next = timers_->end();
    for (auto it = timers_->begin(); it != timers_->end(); ++it) {
      if (it->second.due <= end && (next == timers_->end() || it->second.due < next->second.due)) next = it;
    }
    if (next == timers_->end()) break;
    // Callbacks see their own due time: with a 10 ms periodic timer, advance(25) from 0 fires at
    // 10 and 20, then leaves the time at 25.
    now_ = next->second.due;
    // The shared copy keeps the function alive if the callback stops its own timer. The entry is
    // rescheduled or erased before the call for the same reason, as the iterator may be invalid
    // afterwards.
    auto fn = next->second.fn;
    if (next->second.every.count() > 0) {
      next->second.due += next->second.every;
    } else {
      timers_->erase(next);
    }
    (*fn)();
  }
  now_ = end;
}

}  // namespace tessaron::testing
