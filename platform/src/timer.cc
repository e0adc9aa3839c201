#include "tessaron/platform/timer.h"

#include <glib.h>

#include <utility>

namespace tessaron {

namespace {

struct TimerContext {
  std::function<void()> fn;
  bool repeat;
};

gboolean fire(gpointer data) {
  auto* context = static_cast<TimerContext*>(data);
  // Copy first: the callback may cancel this very timer and free the context.
  auto fn = context->fn;
  bool repeat = context->repeat;
  fn();
  return repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void freeContext(gpointer data) { delete static_cast<TimerContext*>(data); }

}  // namespace

Future<void> delay(std::chrono::milliseconds duration) {
  Completer<void> completer;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(duration.count()),
      [](gpointer data) -> gboolean {
        static_cast<Completer<void>*>(data)->complete();
        return G_SOURCE_REMOVE;
      },
      new Completer<void>(completer), [](gpointer data) { delete static_cast<Completer<void>*>(data); });
  return completer.future();
}

Timer::~Timer() { cancel(); }

Timer::Timer(Timer&& other) noexcept : stop_(std::exchange(other.stop_, nullptr)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    stop_ = std::exchange(other.stop_, nullptr);
  }
  return *this;
}

namespace {

Timer mainLoopTimer(std::chrono::milliseconds interval, std::function<void()> fn, bool repeat) {
  auto* context = new TimerContext{std::move(fn), repeat};
  guint id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(interval.count()), fire, context, freeContext);
  return Timer::fromStop([id] {
    // A one-shot timer that already fired has removed its source; look it up before removing.
    GSource* source = g_main_context_find_source_by_id(g_main_context_default(), id);
    if (source && !g_source_is_destroyed(source)) g_source_destroy(source);
  });
}

class MainLoopScheduler final : public TimerScheduler {
 public:
  Timer once(std::chrono::milliseconds after, std::function<void()> fn) override {
    return Timer::once(after, std::move(fn));
  }
  Timer periodic(std::chrono::milliseconds every, std::function<void()> fn) override {
    return Timer::periodic(every, std::move(fn));
  }
};

}  // namespace

Timer Timer::once(std::chrono::milliseconds after, std::function<void()> fn) {
  return mainLoopTimer(after, std::move(fn), false);
}

Timer Timer::periodic(std::chrono::milliseconds every, std::function<void()> fn) {
  return mainLoopTimer(every, std::move(fn), true);
}

Timer Timer::fromStop(std::function<void()> stop) {
  Timer timer;
  timer.stop_ = std::move(stop);
  return timer;
}

void Timer::cancel() {
  if (auto stop = std::exchange(stop_, nullptr)) stop();
}

TimerScheduler& TimerScheduler::mainLoop() {
  static MainLoopScheduler scheduler;
  return scheduler;
}

}  // namespace tessaron
