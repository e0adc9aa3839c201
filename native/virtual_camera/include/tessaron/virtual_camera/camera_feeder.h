// Turns the received picture into the virtual camera's steady stream: one fixed format and size at
// a steady frame rate, turned and mirrored as asked, with an idle picture while no video arrives.
// The stream goes to any number of routes (the loopback device, PipeWire, a test sink), each in a
// pipeline of its own so that one failing route leaves the others running.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tessaron/engine/video_frame.h"
#include "tessaron/platform/errors.h"
#include "tessaron/virtual_camera/frame_crop.h"

namespace tessaron::virtual_camera {

struct OutputFormat {
  int width = 1280;
  int height = 720;
  int framesPerSecond = 30;
  // YUY2 is what v4l2loopback consumers (browsers, meeting apps) and PipeWire consumers all take.
  std::string pixelFormat = "YUY2";
};

// The quarter turns (clockwise) for a rotation in degrees; any integer is accepted.
int quarterTurnsFor(int degrees);

// The picture shown while no video arrives, drawn so that it ends upright after the turn and flip
// that video gets. BGRA, width × height of the output (height × width for odd quarter turns).
engine::VideoFrame renderIdlePicture(const OutputFormat& format, int quarterTurns, bool mirror);

// Why a route could not start or stopped: GStreamer's own message, and whether the device was
// taken by another program.
class RouteException : public Exception {
 public:
  RouteException(std::string message, bool busy) : Exception(std::move(message)), busy_(busy) {}
  bool busy() const { return busy_; }

 private:
  bool busy_;
};

// Whether somebody reads a route now, told by whoever can know it (the PipeWire stream's state, the
// device's openers). The feeder produces frames only while some route wants them, so an enabled
// camera that nobody watches costs nothing.
class RouteDemand {
 public:
  // whileVideoArrives: the route also wants frames while the phone's video arrives, read or not.
  explicit RouteDemand(bool wanted = false, bool whileVideoArrives = false);
  // Any thread.
  void set(bool wanted);
  bool wanted() const { return wanted_; }
  bool whileVideoArrives() const { return whileVideoArrives_; }
  // For the feeder: called (on the thread that changed it) when the demand changes.
  void onChange(std::function<void()> changed);

 private:
  std::atomic<bool> wanted_;
  const bool whileVideoArrives_;
  std::mutex mutex_;
  std::function<void()> changed_;
};

class CameraFeeder {
 public:
  // Told on the main loop when a route failed while running; the route is gone by then.
  using RouteFailure = std::function<void(int routeId, const RouteException& error)>;

  explicit CameraFeeder(OutputFormat format = {}, std::chrono::milliseconds idleAfter = std::chrono::seconds(1));
  ~CameraFeeder();
  CameraFeeder(const CameraFeeder&) = delete;
  CameraFeeder& operator=(const CameraFeeder&) = delete;

  const OutputFormat& format() const;
  // The caps every route receives; a new reference.
  GstCaps* outputCaps() const;

  // Throws tessaron::Exception when GStreamer cannot build or start the stream.
  void start();
  void stop();
  bool isRunning() const;

  // Any thread. The latest frame is what the next output frame shows.
  void pushFrame(const engine::VideoFrame& frame);
  // pushFrame for publishers on other threads that may still call after the feeder is gone.
  std::function<void(const engine::VideoFrame&)> frameInput() const;
  void setOrientation(int rotationDegrees, bool mirror);
  // The part of the turned, mirrored picture that the stream shows, scaled into the output with
  // its shape kept. The idle picture is never cropped.
  void setCrop(PictureRegion region);

  // Takes the (floating) sink and feeds it. Throws RouteException when the sink cannot start.
  // Without a demand the route always wants frames; with one, it gets a first frame (so that the
  // sink has its format) and then frames only while the demand asks.
  int addRoute(GstElement* sink, RouteFailure onFailure, std::shared_ptr<RouteDemand> demand = nullptr);
  void removeRoute(int routeId);
  bool hasRoute(int routeId) const;
  int routeCount() const;

  // Frames produced since start, for tests and benchmarks.
  std::uint64_t framesProduced() const;
  // Whether the stream runs now (some route wants frames) rather than rests.
  bool isProducing() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tessaron::virtual_camera
