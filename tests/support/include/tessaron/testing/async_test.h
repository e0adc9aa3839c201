// Running asynchronous code to its end inside a test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "tessaron/platform/future.h"

namespace tessaron::testing {

// Turns the main loop until the future completes, and returns its value (or rethrows its error).
// A future that is still pending after the reaper timeout fails the test instead of hanging it.
template <class T>
decltype(auto) await(const Future<T>& future, std::chrono::milliseconds reaper = std::chrono::seconds(30));

// Turns the main loop until the condition holds; false when the reaper timeout came first.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds reaper = std::chrono::seconds(30));

// Turns the main loop for a while, dispatching whatever is due.
void runFor(std::chrono::milliseconds duration);

// Raised when the reaper timeout ends a wait.
class ReaperTimeout : public std::runtime_error {
 public:
  ReaperTimeout() : std::runtime_error("the wait did not finish before the reaper timeout") {}
};

template <class T>
decltype(auto) await(const Future<T>& future, std::chrono::milliseconds reaper) {
  if (!runUntil([&] { return future.isDone(); }, reaper)) throw ReaperTimeout();
  return future.get();
}

}  // namespace tessaron::testing
