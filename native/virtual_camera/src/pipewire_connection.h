// The connection a PipeWire node of ours lives on: its own thread loop, a context and the core
// connected to the user's daemon. Shared by the camera and the microphone nodes.
//
// Threads: made, stopped and destroyed on the thread that owns the node (the main loop). The
// node's stream callbacks run on the connection's thread with the loop locked; any other thread
// that touches the stream or the core locks it first (the object is a BasicLockable, for
// std::lock_guard).
#pragma once

#if __has_include(<pipewire/pipewire.h>)

#include <pipewire/pipewire.h>

namespace tessaron::virtual_camera {

class PipeWireConnection {
 public:
  // Starts the thread, named threadName, and connects. Throws RouteException when the thread
  // cannot start or no PipeWire daemon accepts the connection.
  explicit PipeWireConnection(const char* threadName);
  // Stops the thread if stop() has not, then disconnects.
  ~PipeWireConnection();

  PipeWireConnection(const PipeWireConnection&) = delete;
  PipeWireConnection& operator=(const PipeWireConnection&) = delete;

  pw_core* core() const { return core_; }

  void lock();
  void unlock();

  // Stops the thread: no callback runs after it returns, so the node can take its stream and
  // listeners down before the core goes. Not with the loop locked.
  void stop();

 private:
  void release();

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
};

}  // namespace tessaron::virtual_camera

#endif
