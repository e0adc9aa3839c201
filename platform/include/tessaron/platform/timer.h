// Timers on the main loop, and the scheduler through which views get theirs (so tests can drive time).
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

  // Main-loop timers.
  static Timer once(std::chrono::milliseconds after, std::function<void()> fn);
  static Timer periodic(std::chrono::milliseconds every, std::function<void()> fn);
  // A timer of another scheduler, stopped by calling stop (at most once).
  static Timer fromStop(std::function<void()> stop);

  bool isActive() const { return static_cast<bool>(stop_); }
  void cancel();

 private:
  std::function<void()> stop_;
};

// Hands out timers. Views that show things for a while (message bars, blackout) take theirs from a
// scheduler so that tests can run their minutes in microseconds.
class TimerScheduler {
 public:
  virtual ~TimerScheduler() = default;
  virtual Timer once(std::chrono::milliseconds after, std::function<void()> fn) = 0;
  virtual Timer periodic(std::chrono::milliseconds every, std::function<void()> fn) = 0;

  // The main loop's clock.
  static TimerScheduler& mainLoop();
};

}  // namespace tessaron
