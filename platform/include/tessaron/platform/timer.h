// Timers on the main loop.
#pragma once

#include <chrono>
#include <functional>

#include "tessaron/platform/future.h"

namespace tessaron {

// Completes after the given time on the main loop.
Future<void> delay(std::chrono::milliseconds duration);

// A one-shot or periodic timer that stops when it is cancelled or destroyed.
class Timer {
 public:
  Timer() = default;
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  Timer(Timer&& other) noexcept;
  Timer& operator=(Timer&& other) noexcept;

  static Timer once(std::chrono::milliseconds after, std::function<void()> fn);
  static Timer periodic(std::chrono::milliseconds every, std::function<void()> fn);

  bool isActive() const { return sourceId_ != 0; }
  void cancel();

 private:
  unsigned sourceId_ = 0;
};

}  // namespace tessaron
