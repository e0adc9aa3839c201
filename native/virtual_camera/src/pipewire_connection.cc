/*
 * Starts a PipeWire thread loop and connects a core to the daemon, undoing the partial setup when
 * a step fails.
 */
#include "pipewire_connection.h"

#if __has_include(<pipewire/pipewire.h>)

#include <mutex>

#include "tessaron/virtual_camera/camera_feeder.h"

namespace tessaron::virtual_camera {

PipeWireConnection::PipeWireConnection(const char* threadName) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
  loop_ = pw_thread_loop_new(threadName, nullptr);
  if (!loop_) throw RouteException("PipeWire could not start its thread", false);
  context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
  if (!context_ || pw_thread_loop_start(loop_) != 0) {
    // A constructor that throws gets no destructor call, so what was built so far is released here
    // by hand.
    release();
    throw RouteException("PipeWire could not start its thread", false);
  }
  // The loop's thread is already running, so connecting needs the lock.
  pw_thread_loop_lock(loop_);
  core_ = pw_context_connect(context_, nullptr, 0);
  pw_thread_loop_unlock(loop_);
  if (!core_) {
    release();
    throw RouteException("no PipeWire daemon accepted the connection", false);
  }
}

PipeWireConnection::~PipeWireConnection() { release(); }

void PipeWireConnection::lock() { pw_thread_loop_lock(loop_); }

void PipeWireConnection::unlock() { pw_thread_loop_unlock(loop_); }

void PipeWireConnection::stop() {
  if (loop_) pw_thread_loop_stop(loop_);
}

// The thread stops first, then core, context and loop go in reverse order of creation. Null checks
// and resets let it run on a half-built connection.
void PipeWireConnection::release() {
  stop();
  if (core_) pw_core_disconnect(core_);
  core_ = nullptr;
  if (context_) pw_context_destroy(context_);
  context_ = nullptr;
  if (loop_) pw_thread_loop_destroy(loop_);
  loop_ = nullptr;
}

}  // namespace tessaron::virtual_camera

#endif
