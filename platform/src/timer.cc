/*
 * Runs functions after a delay, once or repeatedly, as timeouts on GLib's default main context.
 * delay gives a future; once and periodic give a Timer that owns its timeout, so the caller must
 * keep it: destroying it cancels the call. The function lives in a heap context that GLib frees
 * through freeContext when the source goes away.
 */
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
  // If fn cancelled this timer, the source is already destroyed and G_SOURCE_CONTINUE does not
  // revive it.
  return repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void freeContext(gpointer data) { delete static_cast<TimerContext*>(data); }

}  // namespace

Future<void> delay(std::chrono::milliseconds duration) {
  Completer<void> completer;
  // GLib owns the heap copy of the completer and deletes it with the source.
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

// Zeroing the other id keeps its destructor from cancelling the timeout that now belongs here.
Timer::Timer(Timer&& other) noexcept : sourceId_(std::exchange(other.sourceId_, 0)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    // Without this the timeout held so far would run on with no owner.
    cancel();
    sourceId_ = std::exchange(other.sourceId_, 0);
  }
  return *this;
}

Timer Timer::once(std::chrono::milliseconds after, std::function<void()> fn) {
  Timer timer;
  auto* context = new TimerContext{std::move(fn), false};
  timer.sourceId_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(after.count()), fire, context, freeContext);
  return timer;
}

Timer Timer::periodic(std::chrono::milliseconds every, std::function<void()> fn) {
  Timer timer;
  auto* context = new TimerContext{std::move(fn), true};
  timer.sourceId_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(every.count()), fire, context, freeContext);
  return timer;
}

void Timer::cancel() {
  if (sourceId_ == 0) return;
  // A one-shot timer that already fired has removed its source; look it up before removing.
  GSource* source = g_main_context_find_source_by_id(g_main_context_default(), sourceId_);
  if (source && !g_source_is_destroyed(source)) g_source_destroy(source);
  sourceId_ = 0;
}

}  // namespace tessaron
