/*
 * Measures how long the GLib main loop was kept from running, by the lateness of a 1 ms timer at
 * high priority. longestMs() reads the fields that tick() writes, without a lock.
 */
#include "tessaron/testing/main_loop_stall_probe.h"

#include <algorithm>

namespace tessaron::testing {

namespace {

constexpr guint kIntervalMs = 1;

}  // namespace

MainLoopStallProbe::MainLoopStallProbe() : lastUs_(g_get_monotonic_time()) {
  source_ = g_timeout_add_full(G_PRIORITY_HIGH, kIntervalMs, &MainLoopStallProbe::tick, this, nullptr);
}

MainLoopStallProbe::~MainLoopStallProbe() {
  if (source_ != 0) g_source_remove(source_);
}

double MainLoopStallProbe::longestMs() const {
  // A stall still going on counts too.
  const gint64 current = g_get_monotonic_time() - lastUs_ - kIntervalMs * 1000;
  return std::max(longestUs_, current) / 1000.0;
}

gboolean MainLoopStallProbe::tick(gpointer data) {
  auto* self = static_cast<MainLoopStallProbe*>(data);
  const gint64 now = g_get_monotonic_time();
  // The interval itself is not lateness: ticks 51 ms apart record a stall of 50 ms.
  self->longestUs_ = std::max(self->longestUs_, now - self->lastUs_ - static_cast<gint64>(kIntervalMs) * 1000);
  self->lastUs_ = now;
  return G_SOURCE_CONTINUE;
}

}  // namespace tessaron::testing
