/*
 * Runs one capture pipeline at a time and hands its samples to the track's sinks. startPipeline
 * connects the appsink and the bus, then waits on a completer that a first sample, a bus error, a
 * failed state change or the timeout can settle. Samples come in on a streaming thread, while bus
 * messages come through a watch on the main loop. stop and switchDevice take the pipeline out of
 * its field before they wait for its shutdown. The clock drawing at the end is independent of all
 * this.
 */
#include "capture_source.h"

#include <gst/app/gstappsink.h>

#include <chrono>
#include <cstring>

#include "pipeline_util.h"
#include "tessaron/platform/timer.h"
#include "tessaron/webrtc/media_stream.h"
#include "tessaron/webrtc/pipeline_report.h"

namespace tessaron::webrtc {
namespace {

// A device that has not delivered its first sample by then is not going to: the caller moves on
// (the camera's profile chain gives up on it) instead of waiting on it.
constexpr std::chrono::milliseconds kStartTimeout{3000};

// The weak reference the GStreamer callbacks hold; freed with the pipeline's callbacks.
struct CallbackTarget {
  // Weak, because the source owns the pipeline and the pipeline owns its callbacks: a strong
  // reference here would close a cycle, and the source would never be destroyed.
  std::weak_ptr<CaptureSource> source;
};

}  // namespace

CaptureSource::CaptureSource(std::string kind, PipelineFactory factory, int deviceIndex, int deviceCount,
                             std::string deviceLabel)
    : TrackSource(std::move(kind)),
      factory_(std::move(factory)),
      deviceIndex_(deviceIndex),
      deviceCount_(deviceCount),
      deviceLabel_(std::move(deviceLabel)) {}

std::string CaptureSource::deviceName() const {
  if (kind() == "video") return deviceLabel_.empty() ? "The camera" : "The camera \u201c" + deviceLabel_ + "\u201d";
  return "The microphone";
}

CaptureSource::~CaptureSource() {
  // A destructor cannot wait, so the shutdown is started and its result dropped. Other paths leave
  // both fields zeroed, which keeps this from releasing anything twice.
  if (busWatch_) g_source_remove(busWatch_);
  if (pipeline_) shutDownPipeline(pipeline_).ignore();
}

// The factory runs before the coroutine is entered, so what it throws reaches the caller directly
// and not through the future.
Future<void> CaptureSource::start() { return startPipeline(factory_(deviceIndex_)); }

// Takes over the pipeline reference: it is either released here on failure or kept in pipeline_.
Future<void> CaptureSource::startPipeline(GstElement* pipeline) {
  // Keeps the source alive across the suspensions below. The source must therefore be owned by a
  // shared_ptr.
  auto self = shared_from_this();
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  if (!sink) {
    gst_object_unref(pipeline);
    throw MediaException("OperationError", "The capture pipeline has no sink.");
  }
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* appsink, gpointer data) { return onNewSample(GST_ELEMENT(appsink), data); };
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new CallbackTarget{weak_from_this()},
                             [](gpointer data) { delete static_cast<CallbackTarget*>(data); });
  // Samples are passed on as they arrive, without waiting for the clock. At most two wait in the
  // sink, and a slow reader loses the oldest instead of falling behind.
  g_object_set(sink, "sync", FALSE, "max-buffers", 2u, "drop", TRUE, nullptr);
  gst_object_unref(sink);

  auto firstSample = std::make_shared<Completer<void>>();
  // Set before the pipeline is started, so the callbacks find the completer from the very first
  // sample or error.
  firstSample_ = firstSample;
  pipeline_ = pipeline;
  GstBus* bus = gst_element_get_bus(pipeline);
  // The target goes with the watch, whether the watch ends itself or is removed.
  busWatch_ = gst_bus_add_watch_full(bus, G_PRIORITY_DEFAULT, onBusMessage, new CallbackTarget{weak_from_this()},
                                     [](gpointer data) { delete static_cast<CallbackTarget*>(data); });
  gst_object_unref(bus);
  // The text is made now, so the callback needs only copies and does not touch the source from
  // another thread.
  const std::string notStarted = deviceName() + " could not be started.";
  // Completers may be completed from any thread.
  startPipelineOffLoop(pipeline, [firstSample, notStarted] {
    firstSample->completeError(MediaException("NotReadableError", notStarted));
  });
  auto timeout = Timer::once(kStartTimeout, [firstSample, name = deviceName()] {
    firstSample->completeError(MediaException(
        "TimeoutError", name + " did not answer within " + std::to_string(kStartTimeout.count() / 1000) + " seconds."));
  });
  // The failure is carried out of the handlers because co_await is not allowed inside a catch
  // block.
  std::exception_ptr failure;
  bool unanswered = false;
  try {
    co_await firstSample->future();
  } catch (const MediaException& e) {
    failure = std::current_exception();
    unanswered = e.name() == "TimeoutError";
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The watch goes first, so no bus message is handled while the pipeline shuts down. Each field
    // is cleared before the wait, so a stop() or the destructor running meanwhile does not release
    // it again.
    if (busWatch_) g_source_remove(std::exchange(busWatch_, 0u));
    if (unanswered) {
      // Its state change may still be waiting on the device, and the shutdown would wait behind it.
      if (pipeline_) shutDownPipeline(std::exchange(pipeline_, nullptr)).ignore();
    } else if (pipeline_) {
      // In the other cases the shutdown is awaited, and the caller learns of the failure only
      // after it has finished.
      co_await shutDownPipeline(std::exchange(pipeline_, nullptr));
    }
    std::rethrow_exception(failure);
  }
}

// Runs on the streaming thread. A null sample means the stream has ended or the sink was stopped.
// The pulled sample belongs to this function, and if the source is already gone it is just
// released.
GstFlowReturn CaptureSource::onNewSample(GstElement* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
  if (!sample) return GST_FLOW_EOS;
  if (auto self = static_cast<CallbackTarget*>(data)->source.lock()) {
    self->deliver(sample);
    // Comes after the delivery, so the sinks have been handed the first sample before start() can
    // resume. It runs for every sample, though only the first one settles the wait.
    if (auto first = self->firstSample_) first->complete();
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

gboolean CaptureSource::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* target = static_cast<CallbackTarget*>(data);
  auto self = target->source.lock();
  // Ending the watch here also frees its target through the destroy notify.
  if (!self) return G_SOURCE_REMOVE;
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    std::string text = describeBusError(message);
    reportPipelineError(message, "capture");
    if (auto first = self->firstSample_) {
      first->completeError(MediaException("NotReadableError", self->deviceName() + " failed: " + text));
    }
  }
  return G_SOURCE_CONTINUE;
}

Future<void> CaptureSource::stop() {
  if (stopped_) co_return;
  // Set before the first suspension, so a second call returns at once, even while the first is
  // still shutting down.
  stopped_ = true;
  auto self = shared_from_this();
  if (busWatch_) g_source_remove(std::exchange(busWatch_, 0u));
  if (pipeline_) co_await shutDownPipeline(std::exchange(pipeline_, nullptr));
}

Future<bool> CaptureSource::switchDevice() {
  if (stopped_ || deviceCount_ < 2) co_return false;
  auto self = shared_from_this();
  // Wraps around: with three devices, index 2 is followed by (2 + 1) % 3 = 0.
  int next = (deviceIndex_ + 1) % deviceCount_;
  // Built while the old capture still runs: if the factory throws, that capture and deviceIndex_
  // stay as they were.
  GstElement* pipeline = factory_(next);
  // The old device is released first: many cameras cannot be opened twice.
  if (busWatch_) g_source_remove(std::exchange(busWatch_, 0u));
  if (pipeline_) co_await shutDownPipeline(std::exchange(pipeline_, nullptr));
  // Moves on before the start, so after a failed start the next switch tries the device after this
  // one.
  deviceIndex_ = next;
  co_await startPipeline(pipeline);
  co_return true;
}

namespace {

// Segments a..g of the digits 0-9.
constexpr std::uint8_t kDigitSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Clips the rectangle to the plane, so a clock partly or wholly outside the picture writes nothing
// out of bounds.
void fillRect(std::uint8_t* luma, int stride, int width, int height, int x, int y, int w, int h, std::uint8_t value) {
  for (int row = std::max(0, y); row < std::min(height, y + h); ++row) {
    int from = std::max(0, x);
    int to = std::min(width, x + w);
    if (to > from) std::memset(luma + row * stride + from, value, to - from);
  }
}

}  // namespace

void drawClock(std::uint8_t* luma, int stride, int width, int height, int x, int y, int scale,
               const std::string& text) {
  const int w = 6 * scale;
  const int h = 10 * scale;
  const int t = scale;
  // A dark box with a margin of two strokes goes behind the text. At scale 4 a digit is 24 by 40
  // and advances 32, so ten characters need a box 10 * 32 + 12 = 332 wide and 56 high.
  fillRect(luma, stride, width, height, x - 2 * t, y - 2 * t, static_cast<int>(text.size()) * (w + 2 * t) + 3 * t,
           h + 4 * t, 16);
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      std::uint8_t s = kDigitSegments[c - '0'];
      auto seg = [&](int bit, int sx, int sy, int sw, int sh) {
        if (s & (1 << bit)) fillRect(luma, stride, width, height, x + sx, y + sy, sw, sh, 235);
      };
      seg(0, t, 0, w - 2 * t, t);              // a
      seg(1, w - t, t, t, h / 2 - t);          // b
      seg(2, w - t, h / 2, t, h / 2 - t);      // c
      seg(3, t, h - t, w - 2 * t, t);          // d
      seg(4, 0, h / 2, t, h / 2 - t);          // e
      seg(5, 0, t, t, h / 2 - t);              // f
      seg(6, t, h / 2 - t / 2, w - 2 * t, t);  // g
    } else if (c == ':') {
      fillRect(luma, stride, width, height, x + w / 2 - t / 2, y + h / 3, t, t, 235);
      fillRect(luma, stride, width, height, x + w / 2 - t / 2, y + 2 * h / 3, t, t, 235);
    } else if (c == '.') {
      fillRect(luma, stride, width, height, x + w / 2 - t / 2, y + h - t, t, t, 235);
    }
    // Any other character draws nothing but still takes up one place.
    x += w + 2 * t;
  }
}

}  // namespace tessaron::webrtc
