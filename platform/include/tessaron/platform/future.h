// Asynchronous results on the GLib main loop.
//
// A Future<T> is what an asynchronous function returns. A coroutine that returns Future<T> starts at
// once and runs synchronously up to its first wait. Any number of waiters may co_await the same
// future; each gets the value, or the exception rethrown. Waiters always resume on the main loop
// thread, from the loop, never inside the code that completed the future, so completing a future
// cannot re-enter its completer. A future that fails while nobody has waited on it logs the error
// when its last reference goes away.
//
// Futures are [[nodiscard]]: an operation nobody waits for is dropped with ignore(), the one way.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessaron {

namespace detail {

// Runs fn on the main loop thread at the next turn of the loop.
void postToMainLoop(std::function<void()> fn);
// Logs, as a warning, an error that no waiter ever looked at.
void reportUnobservedError(std::exception_ptr error) noexcept;
// Logs, at debug level, the error of an operation its caller chose not to wait for.
void reportDroppedError(std::exception_ptr error) noexcept;

struct Unit {};

template <class T>
using StoredType = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <class T>
class SharedState : public std::enable_shared_from_this<SharedState<T>> {
 public:
  ~SharedState() {
    if (!error_ || observed_) return;
    if (dropped_) {
      reportDroppedError(error_);
    } else {
      reportUnobservedError(error_);
    }
  }

  bool isDone() const { return done_; }

  void setValue(StoredType<T> value) {
    if (done_) return;
    value_.emplace(std::move(value));
    finish();
  }

  void setError(std::exception_ptr error) {
    if (done_) return;
    error_ = std::move(error);
    finish();
  }

  // Called when the result is taken by a waiter.
  const StoredType<T>& result() {
    if (!done_) throw std::logic_error("The result of an unfinished operation was read.");
    observed_ = true;
    if (error_) std::rethrow_exception(error_);
    return *value_;
  }

  bool hasError() const { return static_cast<bool>(error_); }
  std::exception_ptr error() const { return error_; }
  void markDropped() { dropped_ = true; }

  void onDone(std::function<void()> callback) {
    observed_ = true;
    if (done_) {
      postToMainLoop(std::move(callback));
      return;
    }
    callbacks_.push_back(std::move(callback));
  }

 private:
  void finish() {
    done_ = true;
    auto callbacks = std::move(callbacks_);
    callbacks_.clear();
    auto self = this->shared_from_this();
    for (auto& callback : callbacks) {
      postToMainLoop([self, callback = std::move(callback)] { callback(); });
    }
  }

  bool done_ = false;
  bool observed_ = false;
  bool dropped_ = false;
  std::optional<StoredType<T>> value_;
  std::exception_ptr error_;
  std::vector<std::function<void()>> callbacks_;
};

}  // namespace detail

template <class T = void>
class Future;
template <class T = void>
class Completer;

template <class T>
class [[nodiscard]] Future {
 public:
  using ValueType = T;
  using State = detail::SharedState<T>;

  class promise_type;

  Future() = default;
  explicit Future(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool valid() const { return static_cast<bool>(state_); }
  bool isDone() const { return state_ && state_->isDone(); }
  bool hasError() const { return state_ && state_->isDone() && state_->hasError(); }

  // Calls fn (on the main loop) once this future completes, successfully or not.
  void whenDone(std::function<void()> fn) const { state_->onDone(std::move(fn)); }

  // Drops this operation deliberately: it runs on, nobody waits, and a failure is written to the
  // debug log instead of being reported as unhandled.
  void ignore() const {
    if (state_) state_->markDropped();
  }

  // The value of a completed future; rethrows its error.
  decltype(auto) get() const {
    if constexpr (std::is_void_v<T>) {
      state_->result();
    } else {
      return static_cast<const T&>(state_->result());
    }
  }

  static Future value(detail::StoredType<T> v = {}) {
    auto state = std::make_shared<State>();
    state->setValue(std::move(v));
    return Future(state);
  }

  static Future error(std::exception_ptr e) {
    auto state = std::make_shared<State>();
    state->setError(std::move(e));
    return Future(state);
  }

  template <class E>
  static Future failed(E e) {
    return error(std::make_exception_ptr(std::move(e)));
  }

  // co_await support.
  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->isDone(); }
    void await_suspend(std::coroutine_handle<> handle) {
      state->onDone([handle] { handle.resume(); });
    }
    T await_resume() {
      if constexpr (std::is_void_v<T>) {
        state->result();
      } else {
        return state->result();
      }
    }
  };
  Awaiter operator co_await() const { return Awaiter{state_}; }

  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

namespace detail {

template <class T>
struct PromiseBase {
  std::shared_ptr<SharedState<T>> state = std::make_shared<SharedState<T>>();
  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() { state->setError(std::current_exception()); }
};

}  // namespace detail

template <class T>
class Future<T>::promise_type : public detail::PromiseBase<T> {
 public:
  Future get_return_object() { return Future(this->state); }
  template <class U>
  void return_value(U&& v) {
    this->state->setValue(std::forward<U>(v));
  }
};

template <>
class Future<void>::promise_type : public detail::PromiseBase<void> {
 public:
  Future get_return_object() { return Future(this->state); }
  void return_void() { this->state->setValue({}); }
};

// A one-shot completion that other code finishes: a GIO callback, a GStreamer promise, a renderer.
// Completing twice is ignored. Safe to complete from another thread: the completion is moved to the
// main loop first.
template <class T>
class Completer {
 public:
  Completer() : state_(std::make_shared<detail::SharedState<T>>()) {}

  Future<T> future() const { return Future<T>(state_); }
  bool isCompleted() const { return state_->isDone(); }

  template <class... Args>
  void complete(Args&&... args) {
    if constexpr (std::is_void_v<T>) {
      static_assert(sizeof...(Args) == 0);
      onMainThread([state = state_] { state->setValue({}); });
    } else {
      onMainThread([state = state_, v = T(std::forward<Args>(args)...)]() mutable { state->setValue(std::move(v)); });
    }
  }

  void completeError(std::exception_ptr error) {
    onMainThread([state = state_, error] { state->setError(error); });
  }

  template <class E>
  void completeError(E error) {
    completeError(std::make_exception_ptr(std::move(error)));
  }

 private:
  static void onMainThread(std::function<void()> fn);
  std::shared_ptr<detail::SharedState<T>> state_;
};

namespace detail {
bool isMainThread();
}

template <class T>
void Completer<T>::onMainThread(std::function<void()> fn) {
  if (detail::isMainThread()) {
    fn();
  } else {
    detail::postToMainLoop(std::move(fn));
  }
}

}  // namespace tessaron
