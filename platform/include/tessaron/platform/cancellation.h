// Cancelling a wait, backed by a GCancellable so GIO calls can take it directly.
#pragma once

#include <gio/gio.h>

#include "tessaron/platform/errors.h"
#include "tessaron/platform/gobject_ptr.h"

namespace tessaron {

class CancelledException : public Exception {
 public:
  CancelledException() : Exception("The operation was cancelled.") {}
};

// Copies share one cancellation. A default-constructed one can still be cancelled.
class Cancellation {
 public:
  Cancellation() : cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}
  void cancel() const { g_cancellable_cancel(cancellable_.get()); }
  bool isCancelled() const { return g_cancellable_is_cancelled(cancellable_.get()); }
  GCancellable* gCancellable() const { return cancellable_.get(); }

 private:
  GObjectPtr<GCancellable> cancellable_;
};

}  // namespace tessaron
