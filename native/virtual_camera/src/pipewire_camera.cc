/*
 * Offers a route's frames to PipeWire as a camera node, behind an ordinary appsink that addRoute()
 * can use as its sink. Each sample from the appsink is kept as the latest, and while a consumer is
 * streaming it triggers a PipeWire cycle, in which process() copies the sample into a PipeWire
 * buffer. Stream state flows the other way: it sets the route's demand, so the feeder can rest
 * while nobody watches. Failures are posted as errors on the sink and so reach the route's bus
 * watch.
 */
#include "pipewire_camera.h"

#if __has_include(<pipewire/pipewire.h>)

#include <gst/app/gstappsink.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "pipewire_connection.h"
#include "tessaron/virtual_camera/camera_feeder.h"

namespace tessaron::virtual_camera {
namespace {

// Two threads meet here. The stream state and its flags are used with the connection locked,
// latest_ with frameMutex_ locked.
class PipeWireCamera {
 public:
  PipeWireCamera(GstElement* sink, const std::string& nodeName, int width, int height, int framesPerSecond,
                 std::shared_ptr<RouteDemand> demand)
      : sink_(sink),
        width_(width),
        height_(height),
        framesPerSecond_(framesPerSecond),
        demand_(std::move(demand)),
        connection_("tessaron-camera") {
    connection_.lock();
    static const pw_core_events coreEvents = [] {
      pw_core_events events{};
      events.version = PW_VERSION_CORE_EVENTS;
      events.error = [](void* data, uint32_t id, int, int res, const char* message) {
        // Only errors on the core itself end the camera; those concerning other objects are passed
        // over.
        if (id == PW_ID_CORE) static_cast<PipeWireCamera*>(data)->fail(message ? message : spa_strerror(res));
      };
      return events;
    }();
    pw_core_add_listener(connection_.core(), &coreListener_, &coreEvents, this);

    pw_properties* properties =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                          PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, nodeName.c_str(),
                          PW_KEY_NODE_DESCRIPTION, nodeName.c_str(), PW_KEY_NODE_NICK, nodeName.c_str(), nullptr);
    stream_ = pw_stream_new(connection_.core(), nodeName.c_str(), properties);
    if (!stream_) {
      // The destructor does not run when a constructor throws, so destroy() is called by hand,
      // after the lock has been given up.
      connection_.unlock();
      destroy();
      throw RouteException("PipeWire refused the camera stream", false);
    }
    static const pw_stream_events streamEvents = [] {
      pw_stream_events events{};
      events.version = PW_VERSION_STREAM_EVENTS;
      events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<PipeWireCamera*>(data);
        // Written with the loop locked, and read by push() under the same lock.
        self->streaming_ = state == PW_STREAM_STATE_STREAMING;
        // A consumer linked to the node starts it; when the last one leaves it is paused again.
        if (self->demand_) self->demand_->set(self->streaming_);
        if (state == PW_STREAM_STATE_ERROR) self->fail(error ? error : "the stream failed");
        // connected_ is set once the connect call has succeeded, so being unconnected before that
        // does not count as losing the daemon.
        if (state == PW_STREAM_STATE_UNCONNECTED && self->connected_) self->fail("the PipeWire daemon went away");
      };
      events.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        // A null param means the format was cleared, which calls for no buffers.
        if (param && id == SPA_PARAM_Format) static_cast<PipeWireCamera*>(data)->announceBuffers();
      };
      events.process = [](void* data) { static_cast<PipeWireCamera*>(data)->process(); };
      return events;
    }();
    pw_stream_add_listener(stream_, &streamListener_, &streamEvents, this);

    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_rectangle size{static_cast<uint32_t>(width_), static_cast<uint32_t>(height_)};
    spa_fraction rate{static_cast<uint32_t>(framesPerSecond_), 1};
    const spa_pod* params[1];
    // Exactly one format is offered, with no ranges to choose from, since process() copies the
    // route's bytes without converting them.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)));
    // The camera drives the graph: a frame goes out whenever the feeder produces one.
    int result =
        pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    connected_ = result == 0;
    connection_.unlock();
    if (!connected_) {
      destroy();
      throw RouteException(std::string("PipeWire refused the camera stream: ") + spa_strerror(result), false);
    }
  }

  ~PipeWireCamera() { destroy(); }

  // The appsink's streaming thread.
  void push(GstSample* sample) {
    {
      // Takes over the sample. frameMutex_ is released before the connection is locked, because
      // process() takes the two in the opposite order; holding both here could deadlock.
      std::lock_guard lock(frameMutex_);
      if (latest_) gst_sample_unref(latest_);
      latest_ = sample;
    }
    std::lock_guard lock(connection_);
    if (streaming_) pw_stream_trigger_process(stream_);
  }

 private:
  void announceBuffers() {
    // YUY2 uses two bytes per pixel: at 1920x1080 a row has 3840 bytes and a buffer 4147200.
    const int stride = width_ * 2;
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(stride * height_), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride)));
    // Every buffer carries a header, as a real camera's do: the PipeWire camera of Chromium 150 and
    // Firefox ESR 140 crashes on buffers without one.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(stream_, params, 2);
  }

  // The PipeWire thread, with the loop locked.
  void process() {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (!buffer) return;
    spa_data& data = buffer->buffer->datas[0];
    const uint32_t stride = static_cast<uint32_t>(width_) * 2;
    const uint32_t frameSize = stride * static_cast<uint32_t>(height_);
    // An unusable buffer is still queued, marked as empty, because a dequeued buffer that is not
    // given back would be lost to the stream.
    if (!data.data || data.maxsize < frameSize) {
      data.chunk->size = 0;
      pw_stream_queue_buffer(stream_, buffer);
      return;
    }
    GstSample* sample = nullptr;
    {
      std::lock_guard lock(frameMutex_);
      // The extra reference lets push() replace latest_ during the copy. The sample stays in
      // latest_, so a later cycle can send it again.
      if (latest_) sample = gst_sample_ref(latest_);
    }
    if (sample) {
      GstMapInfo map;
      GstBuffer* frame = gst_sample_get_buffer(sample);
      if (gst_buffer_map(frame, &map, GST_MAP_READ)) {
        std::memcpy(data.data, map.data, std::min<std::size_t>(map.size, frameSize));
        gst_buffer_unmap(frame, &map);
      }
      gst_sample_unref(sample);
    }
    data.chunk->offset = 0;
    data.chunk->stride = static_cast<int32_t>(stride);
    data.chunk->size = frameSize;
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
      header->flags = 0;
      header->offset = 0;
      // Microseconds from GLib's monotonic clock, turned into the nanoseconds PipeWire expects.
      header->pts = g_get_monotonic_time() * 1000;
      header->dts_offset = 0;
      header->seq = sequence_++;
    }
    pw_stream_queue_buffer(stream_, buffer);
  }

  void fail(const std::string& reason) {
    // One failure can show up in several events, but only the first is reported.
    if (failed_) return;
    failed_ = true;
    // Reaches the route's bus, which removes the route on the main loop.
    GError* error = g_error_new(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_WRITE, "%s", reason.c_str());
    gst_element_post_message(sink_, gst_message_new_error(GST_OBJECT(sink_), error, "PipeWire"));
    g_error_free(error);
  }

  // The connection's own teardown follows when its member goes.
  void destroy() {
    // The order matters: the connection stops first so that no callback is running, then the hooks
    // go, and only then the stream, whose destruction would otherwise report a state change to
    // this object.
    connection_.stop();
    // The sink is going away: nothing may be posted on it any more.
    if (stream_) spa_hook_remove(&streamListener_);
    spa_hook_remove(&coreListener_);
    if (stream_) pw_stream_destroy(stream_);
    stream_ = nullptr;
    if (latest_) gst_sample_unref(latest_);
    latest_ = nullptr;
  }

  GstElement* sink_;
  int width_;
  int height_;
  int framesPerSecond_;
  std::shared_ptr<RouteDemand> demand_;
  PipeWireConnection connection_;
  pw_stream* stream_ = nullptr;
  spa_hook coreListener_{};
  spa_hook streamListener_{};
  bool streaming_ = false;
  bool connected_ = false;
  bool failed_ = false;
  uint64_t sequence_ = 0;
  std::mutex frameMutex_;
  GstSample* latest_ = nullptr;
};

}  // namespace

GstElement* makePipeWireCameraSink(const std::string& nodeName, int width, int height, int framesPerSecond,
                                   std::shared_ptr<RouteDemand> demand) {
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!sink) throw RouteException("GStreamer's appsink is missing", false);
  // A real reference replaces the floating one, so that the sink has an owner while the camera is
  // built and can be released if that fails.
  gst_object_ref_sink(sink);
  PipeWireCamera* camera = nullptr;
  try {
    camera = new PipeWireCamera(sink, nodeName, width, height, framesPerSecond, std::move(demand));
  } catch (...) {
    gst_object_unref(sink);
    throw;
  }
  // The shared stream has already paced these frames, so the sink passes them on at once and keeps
  // only the newest.
  g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, "enable-last-sample", FALSE, nullptr);
  // The camera lives exactly as long as the sink.
  g_object_set_data_full(G_OBJECT(sink), "tessaron-pipewire-camera", camera,
                         [](gpointer data) { delete static_cast<PipeWireCamera*>(data); });
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* appsink, gpointer data) {
    if (GstSample* sample = gst_app_sink_pull_sample(appsink)) static_cast<PipeWireCamera*>(data)->push(sample);
    return GST_FLOW_OK;
  };
  // The camera pointer stays valid because the sink that makes these calls also owns the camera.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, camera, nullptr);
  // Handed over floating, as a freshly made element would be.
  g_object_force_floating(G_OBJECT(sink));
  return sink;
}

}  // namespace tessaron::virtual_camera

#else

#include "tessaron/virtual_camera/camera_feeder.h"

namespace tessaron::virtual_camera {

// Throws the same exception type as a refused stream, so callers need no separate case for a build
// without the PipeWire headers.
GstElement* makePipeWireCameraSink(const std::string&, int, int, int, std::shared_ptr<RouteDemand>) {
  throw RouteException("this build of Tessaron has no PipeWire support", false);
}

}  // namespace tessaron::virtual_camera

#endif
