/*
 * Turns encoded access units into texture frames through a GStreamer chain of appsrc, decode bin
 * and appsink, and plays Opus packets through a second, separate pipeline. Pushes queue data
 * without blocking; decoded pictures arrive in Shared::takeSample on a streaming thread, which
 * feeds the texture and posts size changes back to the main loop. Capture times are made relative
 * to the first one pushed, separately for sound and picture. Video must be started before pushes
 * have an effect, and the destructor stops both pipelines before Shared is released.
 */
#include "usb_video_decoder.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <cstring>
#include <vector>

#include "tessaron/platform/errors.h"
#include "tessaron/platform/log.h"
#include "tessaron/platform/main_loop.h"
#include "tessaron/webrtc/audio_output.h"
#include "tessaron/webrtc/decode_chain.h"
#include "tessaron/webrtc/pipeline_report.h"
#include "tessaron/webrtc/video_frame_converter.h"

namespace tessaron::usbvideo {
namespace {

// Queued but undecoded video beyond this means the decoder cannot keep up; the receiver then skips
// to the next key frame instead of letting the queue (and the delay) grow.
constexpr guint64 kMaxQueuedVideoBytes = guint64{8} * 1024 * 1024;
constexpr guint64 kMaxQueuedAudioBytes = guint64{256} * 1024;

// Both start methods call this first, so whichever comes first initialises the library.
void ensureGstreamer() {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
}

// The new element carries a floating reference that gst_bin_add takes over, so callers add it to
// the pipeline at once and never unref it themselves. Throwing lets startVideo release the whole
// pipeline in one place.
GstElement* make(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (!element) {
    throw Exception(std::string("The USB video cannot be shown because the GStreamer element ") + factory +
                    " is missing. Install the GStreamer plug-in packages.");
  }
  return element;
}

}  // namespace

// State used by both the main loop and the streaming thread. It sits behind a shared_ptr so that
// work posted to the main loop can hold a weak reference and find out that the decoder is gone.
struct UsbVideoDecoder::Shared : std::enable_shared_from_this<UsbVideoDecoder::Shared> {
  std::shared_ptr<engine::Texture> texture;
  webrtc::VideoFrameConverter converter;
  Callbacks callbacks;
  // Runs on the streaming thread. It is set before a pipeline exists and not changed afterwards,
  // so both threads read it without a lock.
  std::function<void(const FrameTiming&)> timingObserver;
  std::atomic<bool> alive{true};
  // Touched only on the streaming thread.
  int lastWidth = 0;
  int lastHeight = 0;
  // Capture time of the first access unit, used to turn stream timestamps back into capture times.
  std::uint64_t baseUs = 0;
  // Arrival time of each access unit in the decoder, by timestamp; only kept for timing observers.
  std::mutex arrivalsMutex;
  std::deque<std::pair<GstClockTime, std::int64_t>> arrivals;

  // Entries are in push order, so those older than pts belong to units that gave no picture and
  // are discarded. With 0, 33333000 and 66666000 queued, asking for 66666000 drops two entries and
  // returns the third's time. Returns 0 when the timestamp is not known.
  std::int64_t takeArrival(GstClockTime pts) {
    std::lock_guard lock(arrivalsMutex);
    while (!arrivals.empty() && arrivals.front().first < pts) arrivals.pop_front();
    if (arrivals.empty() || arrivals.front().first != pts) return 0;
    auto arrived = arrivals.front().second;
    arrivals.pop_front();
    return arrived;
  }

  // A picture that cannot be used is skipped; returning anything but OK would end the stream.
  static GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
    static_cast<Shared*>(data)->takeSample(sink);
    return GST_FLOW_OK;
  }

  void takeSample(GstAppSink* sink) {
    // Null means the sink has stopped or reached the end of the stream. Otherwise the sample is
    // ours to unref.
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    // The buffer belongs to the sample, so its timestamp must be read before the unref below.
    const GstClockTime pts = buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE;
    engine::VideoFrame frame = converter.convert(sample);
    gst_sample_unref(sample);
    if (!frame.isValid()) return;
    const int width = frame.width;
    const int height = frame.height;
    // The texture is this transport's decoded-video source: the screen shows it, and the
    // application connects its other sinks (the virtual camera) to it.
    texture->pushFrame(frame);
    if (timingObserver) {
      FrameTiming timing;
      // Reverses the arithmetic in pushVideo: with a base of 5000000 us, a timestamp of 33333000
      // ns gives 5033333 us. A picture without a timestamp reports 0.
      timing.captureUs = GST_CLOCK_TIME_IS_VALID(pts) ? baseUs + pts / 1000 : 0;
      timing.arrivedUs = GST_CLOCK_TIME_IS_VALID(pts) ? takeArrival(pts) : 0;
      timing.decodedUs = frame.timestampUs;
      timing.width = width;
      timing.height = height;
      timingObserver(timing);
    }
    // The stored size starts at 0 x 0, so the first valid picture is reported as a change too.
    if (width != lastWidth || height != lastHeight) {
      lastWidth = width;
      lastHeight = height;
      std::weak_ptr<Shared> weak = weak_from_this();
      runOnMainLoop([weak, width, height] {
        // The lock also keeps the callback object alive while it runs, even if its handler
        // destroys the decoder.
        auto self = weak.lock();
        if (self && self->alive && self->callbacks.onPictureSize) self->callbacks.onPictureSize(width, height);
      });
    }
  }
};

UsbVideoDecoder::UsbVideoDecoder(std::shared_ptr<engine::Texture> texture, Callbacks callbacks,
                                 std::function<void(const FrameTiming&)> timingObserver)
    : shared_(std::make_shared<Shared>()) {
  shared_->texture = std::move(texture);
  shared_->callbacks = std::move(callbacks);
  shared_->timingObserver = std::move(timingObserver);
}

UsbVideoDecoder::~UsbVideoDecoder() {
  // Set first, so size reports already queued on the main loop do nothing once teardown has begun.
  shared_->alive = false;
  stopPipeline(audioPipeline_, audioBusWatch_);
  audioSource_ = nullptr;
  stopPipeline(videoPipeline_, videoBusWatch_);
  videoSource_ = nullptr;
}

void UsbVideoDecoder::stopPipeline(GstElement*& pipeline, guint& busWatch) {
  // Removing the watch first keeps errors raised during shutdown from reaching the callbacks. Both
  // arguments are references and are cleared here, so a second call does nothing.
  if (busWatch) g_source_remove(busWatch);
  busWatch = 0;
  if (!pipeline) return;
  // Joins the streaming threads, so no picture callback runs after this.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  pipeline = nullptr;
}

void UsbVideoDecoder::startVideo() {
  ensureGstreamer();
  GstElement* pipeline = gst_pipeline_new("usb-video");
  GstElement* source = nullptr;
  try {
    source = make("appsrc");
    gst_bin_add(GST_BIN(pipeline), source);
    GstElement* decode = webrtc::makeDecodeBin(webrtc::EncodedMedia::kH264);
    gst_bin_add(GST_BIN(pipeline), decode);
    GstElement* sink = make("appsink");
    gst_bin_add(GST_BIN(pipeline), sink);

    GstCaps* h264 = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
    // With block off, appsrc takes data even beyond max-bytes, so the check in pushVideo is what
    // limits the queue. Timestamps come from the caller, hence no do-timestamp.
    g_object_set(source, "caps", h264, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE, "block",
                 FALSE, "max-bytes", static_cast<guint64>(kMaxQueuedVideoBytes), nullptr);
    gst_caps_unref(h264);
    // Without sync a picture is handed over as soon as it is decoded instead of waiting for its
    // timestamp. Nothing is dropped at the sink: two waiting pictures hold the decoder back, and
    // the backlog then shows in the appsrc level that pushVideo checks.
    g_object_set(sink, "sync", FALSE, "emit-signals", FALSE, "max-buffers", 2U, "drop", FALSE, "enable-last-sample",
                 FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Shared::onNewSample;
    // The callback struct is copied, but Shared is passed as a raw pointer without a reference.
    // That holds because the pipeline is stopped before shared_ goes away.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, shared_.get(), nullptr);

    if (!gst_element_link_many(source, decode, sink, nullptr)) {
      throw Exception("The USB video decoder could not be assembled.");
    }
  } catch (...) {
    // Elements already added belong to the pipeline and are freed with it.
    gst_object_unref(pipeline);
    throw;
  }

  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  std::weak_ptr<Shared> weak = shared_;
  // The watch runs on the main loop. Its data is a heap-allocated weak_ptr, deleted by the destroy
  // function when the watch is removed.
  videoBusWatch_ = gst_bus_add_watch_full(
      bus, G_PRIORITY_DEFAULT,
      [](GstBus*, GstMessage* message, gpointer data) -> gboolean {
        if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
        webrtc::reportPipelineError(message, "usb-video");
        // The handler may destroy this decoder, as the receiver's does; the lock keeps Shared and
        // the running callback alive until it returns.
        auto self = static_cast<std::weak_ptr<Shared>*>(data)->lock();
        if (self && self->alive && self->callbacks.onVideoError)
          self->callbacks.onVideoError(webrtc::describeBusError(message));
        return G_SOURCE_CONTINUE;
      },
      new std::weak_ptr<Shared>(weak), [](gpointer data) { delete static_cast<std::weak_ptr<Shared>*>(data); });
  gst_object_unref(bus);

  // Stored before starting so that stopPipeline can undo a failed start. The source pointer is
  // borrowed from the pipeline and must be cleared along with it.
  videoPipeline_ = pipeline;
  videoSource_ = source;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    stopPipeline(videoPipeline_, videoBusWatch_);
    videoSource_ = nullptr;
    throw Exception("The USB video decoder could not start.");
  }
}

void UsbVideoDecoder::startAudio(int sampleRate, int channels) {
  ensureGstreamer();
  // A second call keeps the running pipeline and ignores the new format.
  if (audioPipeline_) return;
  GstElement* pipeline = gst_pipeline_new("usb-audio");
  GstElement* decode = nullptr;
  try {
    decode = webrtc::makeDecodeBin(webrtc::EncodedMedia::kOpus);
  } catch (const Exception& e) {
    debugLog("USB audio is unavailable: " + e.message());
    gst_object_unref(pipeline);
    return;
  }
  GstElement* source = gst_element_factory_make("appsrc", nullptr);
  GstElement* sink = webrtc::createAudioOutputSink();
  GstElement* parts[] = {source, decode, sink};
  bool complete = true;
  // Parts that do exist are added even when another is missing, so that releasing the pipeline
  // frees them as well.
  for (GstElement* part : parts) {
    if (part) {
      gst_bin_add(GST_BIN(pipeline), part);
    } else {
      complete = false;
    }
  }
  if (!complete || !gst_element_link_many(source, decode, sink, nullptr)) {
    debugLog("USB audio is unavailable: the audio output is missing.");
    gst_object_unref(pipeline);
    return;
  }
  GstCaps* caps = gst_caps_new_simple("audio/x-opus", "channel-mapping-family", G_TYPE_INT, 0, "rate", G_TYPE_INT,
                                      sampleRate, "channels", G_TYPE_INT, channels, nullptr);
  g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE, "block", FALSE,
               "max-bytes", static_cast<guint64>(kMaxQueuedAudioBytes), nullptr);
  gst_caps_unref(caps);

  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  audioBusWatch_ = gst_bus_add_watch_full(
      bus, G_PRIORITY_DEFAULT,
      [](GstBus*, GstMessage* message, gpointer) -> gboolean {
        // Sound is a bonus over the picture: its failure never ends the video.
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) webrtc::reportPipelineError(message, "usb-audio");
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr);
  gst_object_unref(bus);
  audioPipeline_ = pipeline;
  audioSource_ = source;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    debugLog("USB audio is unavailable: the audio output could not start.");
    stopPipeline(audioPipeline_, audioBusWatch_);
    audioSource_ = nullptr;
  }
}

bool UsbVideoDecoder::pushVideo(const std::string& accessUnit, std::uint64_t captureUs) {
  if (!videoSource_) return false;
  // Checked before queuing, so the unit that crosses the limit is still accepted and the next one
  // is refused.
  if (gst_app_src_get_current_level_bytes(GST_APP_SRC(videoSource_)) > kMaxQueuedVideoBytes) return false;
  if (!videoBaseSet_) {
    videoBaseUs_ = captureUs;
    videoBaseSet_ = true;
    shared_->baseUs = captureUs;  // read by the streaming thread only after the first push below
  }
  GstBuffer* buffer = gst_buffer_new_memdup(accessUnit.data(), accessUnit.size());
  // Microseconds become nanoseconds from the first unit: base 5000000 and capture 5033333 give
  // 33333000. A capture time before the base becomes 0, since the unsigned subtraction would wrap
  // around.
  GST_BUFFER_PTS(buffer) = captureUs >= videoBaseUs_ ? (captureUs - videoBaseUs_) * 1000 : 0;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  if (shared_->timingObserver) {
    // Recorded before the push because the picture may come out on the other thread before the
    // push returns. Trimming the oldest entry keeps the list at 257 entries at most when pictures
    // stop coming out.
    std::lock_guard lock(shared_->arrivalsMutex);
    if (shared_->arrivals.size() > 256) shared_->arrivals.pop_front();
    shared_->arrivals.emplace_back(GST_BUFFER_PTS(buffer), g_get_monotonic_time());
  }
  // The push takes ownership of the buffer whatever it returns, so there is no unref here.
  return gst_app_src_push_buffer(GST_APP_SRC(videoSource_), buffer) == GST_FLOW_OK;
}

void UsbVideoDecoder::pushAudio(const std::string& packet, std::uint64_t captureUs) {
  if (!audioSource_) return;
  // A stalled audio output drops sound rather than queueing it.
  if (gst_app_src_get_current_level_bytes(GST_APP_SRC(audioSource_)) > kMaxQueuedAudioBytes) return;
  // Sound has its own base, so its timestamps also start at 0, whatever the video's first capture
  // time was.
  if (!audioBaseSet_) {
    audioBaseUs_ = captureUs;
    audioBaseSet_ = true;
  }
  GstBuffer* buffer = gst_buffer_new_memdup(packet.data(), packet.size());
  GST_BUFFER_PTS(buffer) = captureUs >= audioBaseUs_ ? (captureUs - audioBaseUs_) * 1000 : 0;
  gst_app_src_push_buffer(GST_APP_SRC(audioSource_), buffer);
}

}  // namespace tessaron::usbvideo
