/*
 * Waits by turning GLib's default main context on the calling thread, so its sources are
 * dispatched during the wait. The timed wait is a conditional one whose condition is the clock.
 */
#include "tessaron/testing/async_test.h"

#include <glib.h>

namespace tessaron::testing {

bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds reaper) {
  GMainContext* context = g_main_context_default();
  const gint64 deadline = g_get_monotonic_time() + reaper.count() * 1000;
  // Wakes the loop regularly so the deadline is seen even when nothing else happens.
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Checked before the first turn, so a condition that already holds succeeds even with a zero
  // timeout.
  bool met = condition();
  while (!met && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(context, TRUE);
    met = condition();
  }
  g_source_remove(tick);
  return met;
}

void runFor(std::chrono::milliseconds duration) {
  const gint64 end = g_get_monotonic_time() + duration.count() * 1000;
  // The extra second lets the condition end the wait: for 100 ms, the deadline lies at 1100 ms.
  runUntil([&] { return g_get_monotonic_time() >= end; }, duration + std::chrono::seconds(1));
}

}  // namespace tessaron::testing
