// A timer scheduler whose time moves only when the test says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "tessaron/platform/timer.h"

namespace tessaron::testing {

class ManualTimerScheduler final : public TimerScheduler {
 public:
  using Clock = std::chrono::milliseconds;

  Timer once(std::chrono::milliseconds after, std::function<void()> fn) override;
  Timer periodic(std::chrono::milliseconds every, std::function<void()> fn) override;

  // Moves time on, firing every timer that falls due on the way, in the order of their due times.
  void advance(std::chrono::milliseconds by);
  std::chrono::milliseconds now() const { return now_; }
  // Timers scheduled and not yet stopped or (for one-shot timers) fired.
  std::size_t pending() const { return timers_->size(); }

 private:
  struct Entry {
    std::chrono::milliseconds due;
    std::chrono::milliseconds every;  // zero for one-shot timers
    std::shared_ptr<std::function<void()>> fn;
  };
  Timer add(std::chrono::milliseconds after, std::chrono::milliseconds every, std::function<void()> fn);

  std::chrono::milliseconds now_{0};
  std::uint64_t nextId_ = 1;
  std::shared_ptr<std::map<std::uint64_t, Entry>> timers_ = std::make_shared<std::map<std::uint64_t, Entry>>();
};

}  // namespace tessaron::testing
