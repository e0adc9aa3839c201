/*
 * Runs one shared GStreamer stream that turns irregular input frames into a picture of fixed size
 * and rate, and feeds it to routes, each a small pipeline ending in a caller's sink. push() keeps
 * the newest frame, needData() takes it or an idle picture when the next frame is due, the flip
 * and scale elements shape it, and newSample() hands the result to the routes that want it.
 * frameMutex guards the picture and its settings, routeMutex the routes. Changes in demand are
 * passed to the main loop, which plays the stream while a route wants frames and pauses it
 * otherwise.
 */
#include "tessaron/virtual_camera/camera_feeder.h"

#include <cairo.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "tessaron/platform/main_loop.h"

namespace tessaron::virtual_camera {
namespace {

// One consumer's pipeline. The entry owns a reference to the pipeline and one to its appsrc; the
// struct releases neither by itself, removeRoute() does.
struct Route {
  int id = 0;
  GstElement* pipeline = nullptr;
  GstAppSrc* source = nullptr;
  guint busWatch = 0;
  CameraFeeder::RouteFailure onFailure;
  std::shared_ptr<RouteDemand> demand;  // none: always wanted
  bool primed = false;                  // has had its first frame; under the route mutex
};

// quarterTurns is the table index and must be 0 to 3, the range quarterTurnsFor() yields.
GstVideoOrientationMethod orientationMethod(int quarterTurns, bool mirror) {
  // The flip acts after the turn, so it always swaps left and right as the viewer sees them.
  static const GstVideoOrientationMethod plain[4] = {GST_VIDEO_ORIENTATION_IDENTITY, GST_VIDEO_ORIENTATION_90R,
                                                     GST_VIDEO_ORIENTATION_180, GST_VIDEO_ORIENTATION_90L};
  // One clockwise turn takes (u, v) to (1 - v, u), and the flip takes that to (v, u): a mirror
  // image across the diagonal from upper left to lower right, hence UL_LR at index 1.
  static const GstVideoOrientationMethod mirrored[4] = {GST_VIDEO_ORIENTATION_HORIZ, GST_VIDEO_ORIENTATION_UL_LR,
                                                        GST_VIDEO_ORIENTATION_VERT, GST_VIDEO_ORIENTATION_UR_LL};
  return mirror ? mirrored[quarterTurns] : plain[quarterTurns];
}

// Only reads the message; the caller still has to unref it.
RouteException routeErrorFrom(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  std::string text = error ? error->message : "Unknown GStreamer error";
  // The busy code is not the only sign: the debug string is also searched for the system's text
  // for EBUSY, which catches errors that carry another code but quote that text.
  bool busy = (error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_BUSY) ||
              (debug && std::strstr(debug, std::strerror(EBUSY)));
  if (error) g_error_free(error);
  g_free(debug);
  return RouteException(text, busy);
}

void destroyFrameHolder(gpointer data) { delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(data); }

// Returns a buffer the caller owns, with rows of exactly width * 4 bytes, the layout GStreamer
// assumes for BGRA when no video meta says otherwise. Pixels already packed that way are shared;
// others are copied row by row.
GstBuffer* bufferFor(const engine::VideoFrame& frame) {
  const std::size_t rowBytes = static_cast<std::size_t>(frame.width) * 4;
  if (static_cast<std::size_t>(frame.stride) == rowBytes) {
    // Shared, not copied: the holder keeps the pixels alive as long as GStreamer needs them.
    auto* holder = new std::shared_ptr<const std::vector<std::uint8_t>>(frame.pixels);
    const std::size_t size = rowBytes * static_cast<std::size_t>(frame.height);
    // Read-only, because the same pixels can sit in several buffers at once, as the cached idle
    // picture does. An element that wants to write in place has to make a copy first.
    return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(frame.pixels->data()), size,
                                       0, size, holder, destroyFrameHolder);
  }
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, rowBytes * static_cast<std::size_t>(frame.height), nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (int y = 0; y < frame.height; ++y) {
    // With a width of 101 and a stride of 416, each row gives 404 bytes and its 12 bytes of
    // padding are left behind.
    std::memcpy(map.data + rowBytes * static_cast<std::size_t>(y),
                frame.pixels->data() + static_cast<std::size_t>(frame.stride) * static_cast<std::size_t>(y), rowBytes);
  }
  gst_buffer_unmap(buffer, &map);
  return buffer;
}

bool frameIsUsable(const engine::VideoFrame& frame) {
  if (!frame.isValid() || frame.stride < frame.width * 4) return false;
  // Every row must be present with its full stride, so that neither path of bufferFor() reads past
  // the end of the vector.
  return frame.pixels->size() >= static_cast<std::size_t>(frame.stride) * static_cast<std::size_t>(frame.height);
}

}  // namespace

// The state that stream callbacks, queued main-loop jobs and frameInput() functions work on. It is
// held by shared_ptr so that a frameInput() function can outlive the feeder; running is false by
// then and push() drops the frame.
struct CameraFeeder::Shared : std::enable_shared_from_this<CameraFeeder::Shared> {
  OutputFormat format;
  gint64 idleAfterUs = 0;
  GstCaps* caps = nullptr;          // what every route's sink receives
  GstCaps* internalCaps = nullptr;  // what the routes take from the shared stream

  GstElement* pipeline = nullptr;
  GstElement* flip = nullptr;
  std::atomic<bool> running{false};
  std::atomic<bool> producing{false};
  std::atomic<bool> videoArriving{false};
  // Set while a check waits on the main loop, so that a burst of changes costs a single check.
  std::atomic<bool> demandCheckQueued{false};
  std::atomic<std::uint64_t> produced{0};

  // Guards the fields down to idlePictures. needData() reads them under one lock, so the frame,
  // crop and orientation it uses belong together.
  std::mutex frameMutex;
  engine::VideoFrame latest;
  gint64 latestArrivalUs = 0;
  int quarterTurns = 0;
  bool mirror = false;
  PictureRegion crop;
  std::map<int, engine::VideoFrame> idlePictures;  // by orientation method

  // Streaming thread only.
  int sourceWidth = 0;
  int sourceHeight = 0;
  std::uint64_t frameIndex = 0;

  // Guards the map, nextRouteId and the primed flag of each route.
  mutable std::mutex routeMutex;
  std::map<int, std::shared_ptr<Route>> routes;
  int nextRouteId = 1;

  ~Shared() {
    if (caps) gst_caps_unref(caps);
    if (internalCaps) gst_caps_unref(internalCaps);
  }

  // Taking the route out of the map comes first: from then on newSample() cannot push to it, and
  // its pipeline can be shut down without holding the mutex. An id that is unknown or already
  // removed does nothing, so a failure and the owner may both ask for the same removal.
  void removeRoute(int id, bool fromItsWatch) {
    std::shared_ptr<Route> route;
    {
      std::lock_guard lock(routeMutex);
      auto it = routes.find(id);
      if (it == routes.end()) return;
      route = it->second;
      routes.erase(it);
    }
    // Inside the watch, returning G_SOURCE_REMOVE ends the source; removing it here as well would
    // end it twice.
    if (!fromItsWatch && route->busWatch) g_source_remove(route->busWatch);
    // The demand object is shared and may live on, so its link to this stream is cut.
    if (route->demand) route->demand->onChange(nullptr);
    gst_element_set_state(route->pipeline, GST_STATE_NULL);
    gst_object_unref(route->source);
    gst_object_unref(route->pipeline);
    demandChanged();
  }

  // Under the route mutex.
  bool wants(const Route& route) const {
    // A route that has not had a frame wants one whatever its demand says, so each route receives
    // at least one picture even while nobody is watching.
    if (!route.demand || !route.primed || route.demand->wanted()) return true;
    return route.demand->whileVideoArrives() && videoArriving;
  }

  bool anyRouteWants() const {
    std::lock_guard lock(routeMutex);
    for (const auto& [id, route] : routes) {
      if (wants(*route)) return true;
    }
    return false;
  }

  // Any thread: the stream runs or rests on the main loop, where the pipeline is started and stopped.
  void demandChanged() {
    if (demandCheckQueued.exchange(true)) return;
    // The weak pointer lets a check that is still queued when the feeder goes away end without
    // touching it.
    runOnMainLoop([weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        // Cleared before the check, so that a change arriving during it queues another one instead
        // of being lost.
        self->demandCheckQueued = false;
        self->applyDemand();
      }
    });
  }

  // Belongs on the main loop's thread. After stop() the pipeline is null, so a check left over
  // from removeRoute() ends at once.
  void applyDemand() {
    if (!pipeline) return;
    const bool want = anyRouteWants();
    if (want == producing) return;
    producing = want;
    // At rest the sink holds one prerolled frame and nothing runs.
    gst_element_set_state(pipeline, want ? GST_STATE_PLAYING : GST_STATE_PAUSED);
  }

  void push(const engine::VideoFrame& frame) {
    // Frames that come before start() or after stop() are dropped here.
    if (!running || !frameIsUsable(frame)) return;
    {
      std::lock_guard lock(frameMutex);
      latest = frame;
      latestArrivalUs = g_get_monotonic_time();
    }
    // Only the step from no video to video can change what the routes want, so the frames that
    // follow queue no check.
    if (!videoArriving.exchange(true)) demandChanged();
  }

  // Waits until the next frame is due on the pipeline's clock. The frame is taken only then, so it
  // is the newest at the time it goes out: taken a period early, it came out a frame late.
  void waitForDueTime() {
    GstClock* clock = pipeline ? gst_element_get_clock(pipeline) : nullptr;
    if (!clock) return;
    // At 30 frames a second, frame 45 is due 1.5 s after the base time. Scaling the index each
    // time keeps rounding from piling up: one period is 33333333 ns, yet frame 30 still falls at
    // exactly 1 s.
    const GstClockTime due =
        gst_element_get_base_time(pipeline) + gst_util_uint64_scale(frameIndex, GST_SECOND, format.framesPerSecond);
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    // Never longer than a period: a pipeline that rested and resumed has a new base time.
    const GstClockTime period = gst_util_uint64_scale(1, GST_SECOND, format.framesPerSecond);
    if (due > now) g_usleep(static_cast<gulong>(std::min(due - now, period) / GST_USECOND));
  }

  // Answers the appsrc's request for data with exactly one buffer, live or idle, so the stream
  // keeps its rate when no video comes in.
  void needData(GstAppSrc* source) {
    waitForDueTime();
    engine::VideoFrame frame;
    std::optional<PictureRegion> sourceCrop;
    {
      std::lock_guard lock(frameMutex);
      const gint64 now = g_get_monotonic_time();
      if (latest.isValid() && now - latestArrivalUs <= idleAfterUs) {
        frame = latest;
        // The crop is given in the picture as the viewer sees it, but is cut before the flip
        // element turns the frame, so it is mapped back to the source first.
        if (!crop.isWhole()) sourceCrop = regionInSource(crop, quarterTurns, mirror);
      } else {
        // The frame is missing or older than idleAfterUs. Its pixels are let go, and routes that
        // wanted frames only while video arrived may now let the stream rest.
        latest = {};
        if (videoArriving.exchange(false)) demandChanged();
        const int method = orientationMethod(quarterTurns, mirror);
        auto it = idlePictures.find(method);
        // Drawn on first use and then kept. The output format is fixed at construction, so a
        // picture depends on the orientation alone and the cache needs no clearing.
        if (it == idlePictures.end()) {
          it = idlePictures.emplace(method, renderIdlePicture(format, quarterTurns, mirror)).first;
        }
        frame = it->second;
      }
    }
    // Cut outside the lock: a large frame takes a while to copy.
    if (sourceCrop) frame = cropFrame(frame, *sourceCrop);
    // The size can change with the input, the crop or a switch to the idle picture. The new caps
    // must be set before the buffer they describe is pushed; the scaler then fits the picture into
    // the unchanged output size, with borders where the shape differs.
    if (frame.width != sourceWidth || frame.height != sourceHeight) {
      GstCaps* sourceCaps =
          gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, frame.width,
                              "height", G_TYPE_INT, frame.height, "framerate", GST_TYPE_FRACTION,
                              format.framesPerSecond, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
      gst_app_src_set_caps(source, sourceCaps);
      gst_caps_unref(sourceCaps);
      sourceWidth = frame.width;
      sourceHeight = frame.height;
    }
    GstBuffer* buffer = bufferFor(frame);
    // Timestamps count the frames made here instead of using arrival times, so they are evenly
    // spaced for the sink that paces the stream.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(frameIndex, GST_SECOND, format.framesPerSecond);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, format.framesPerSecond);
    ++frameIndex;
    // The appsrc takes over the buffer, so there is no unref here.
    gst_app_src_push_buffer(source, buffer);
  }

  void newSample(GstAppSink* sink) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    bool firstFrames = false;
    {
      std::lock_guard lock(routeMutex);
      for (auto& [id, route] : routes) {
        if (!wants(*route)) continue;
        firstFrames = firstFrames || !route->primed;
        route->primed = true;
        // Each push takes over one reference, so all routes share the same memory. The routes'
        // queues do not block and drop when full, so a slow route does not hold up this loop or
        // the mutex.
        gst_app_src_push_buffer(route->source, gst_buffer_ref(buffer));
      }
    }
    ++produced;
    gst_sample_unref(sample);
    // A route that only wanted its first frame may let the stream rest now.
    if (firstFrames) demandChanged();
  }
};

// Brings the angle into 0 to 359, then rounds down to whole quarter turns: -90 becomes 270 and
// gives 3, 450 gives 1, and 100 also gives 1.
int quarterTurnsFor(int degrees) {
  const int normalised = ((degrees % 360) + 360) % 360;
  return (normalised / 90) % 4;
}

// Draws the picture turned and flipped the opposite way, because it passes through the same flip
// element as live frames. For a 1920x1080 output and one quarter turn the surface is 1080x1920, so
// after the turn it fills the output without borders.
engine::VideoFrame renderIdlePicture(const OutputFormat& format, int quarterTurns, bool mirror) {
  const int width = format.width;
  const int height = format.height;
  const bool sideways = quarterTurns % 2 == 1;
  const int surfaceWidth = sideways ? height : width;
  const int surfaceHeight = sideways ? width : height;
  // On a little-endian machine ARGB32 lies in memory as blue, green, red, alpha, which is the BGRA
  // that needData() announces.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, surfaceWidth, surfaceHeight);
  cairo_t* cr = cairo_create(surface);
  // Undo the flip, then the turn, so that the stream shows the picture upright.
  const double offsets[4][2] = {
      {0, 0}, {0, double(surfaceHeight)}, {double(surfaceWidth), double(surfaceHeight)}, {double(surfaceWidth), 0}};
  // Moves the origin to where the output's top left corner lies on the surface. For one turn of a
  // 1920 wide output that is (0, 1920), the lower left corner, which the clockwise turn brings to
  // the top left.
  cairo_translate(cr, offsets[quarterTurns][0], offsets[quarterTurns][1]);
  cairo_rotate(cr, -quarterTurns * G_PI / 2);
  if (mirror) {
    cairo_translate(cr, width, 0);
    cairo_scale(cr, -1, 1);
  }
  // Drawn in the output's own coordinates from here on.
  cairo_set_source_rgb(cr, 0x11 / 255.0, 0x14 / 255.0, 0x18 / 255.0);
  cairo_paint(cr);
  // Sizes follow the output: at 1920x1080 the mark is 87 by 173 pixels at (154, 454), and both
  // lines of text start at x = 327, with baselines at 540 and 621.
  const double mark = std::round(height * 0.16);
  const double markX = std::round(width * 0.08);
  const double markY = std::round(height * 0.42);
  cairo_set_source_rgb(cr, 0x3d / 255.0, 0xdc / 255.0, 0x84 / 255.0);
  cairo_rectangle(cr, markX, markY, std::round(mark * 0.5), mark);
  cairo_fill(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, height * 0.08);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, markX + mark, height * 0.5);
  cairo_show_text(cr, "Tessaron Camera");
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, height * 0.045);
  cairo_set_source_rgb(cr, 0.7, 0.72, 0.75);
  cairo_move_to(cr, markX + mark, height * 0.5 + height * 0.075);
  cairo_show_text(cr, "Waiting for video\u2026");
  cairo_destroy(cr);
  // Pending drawing has to be finished before the pixels are read directly.
  cairo_surface_flush(surface);

  engine::VideoFrame frame;
  frame.width = surfaceWidth;
  frame.height = surfaceHeight;
  frame.stride = cairo_image_surface_get_stride(surface);
  const auto* data = cairo_image_surface_get_data(surface);
  // Copied out, because the surface's memory is freed along with the surface.
  frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(
      data, data + static_cast<std::size_t>(frame.stride) * static_cast<std::size_t>(surfaceHeight));
  cairo_surface_destroy(surface);
  return frame;
}

CameraFeeder::CameraFeeder(OutputFormat format, std::chrono::milliseconds idleAfter)
    : shared_(std::make_shared<Shared>()) {
  shared_->format = std::move(format);
  shared_->idleAfterUs = std::chrono::duration_cast<std::chrono::microseconds>(idleAfter).count();
  shared_->caps =
      gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, shared_->format.pixelFormat.c_str(), "width",
                          G_TYPE_INT, shared_->format.width, "height", G_TYPE_INT, shared_->format.height, "framerate",
                          GST_TYPE_FRACTION, shared_->format.framesPerSecond, 1, "pixel-aspect-ratio",
                          GST_TYPE_FRACTION, 1, 1, "interlace-mode", G_TYPE_STRING, "progressive", nullptr);
  // Same size and rate, with BGRx as the common format that each route converts from.
  shared_->internalCaps = gst_caps_copy(shared_->caps);
  gst_caps_set_simple(shared_->internalCaps, "format", G_TYPE_STRING, "BGRx", nullptr);
}

CameraFeeder::~CameraFeeder() { stop(); }

const OutputFormat& CameraFeeder::format() const { return shared_->format; }

// The caller receives a reference of its own and has to unref it.
GstCaps* CameraFeeder::outputCaps() const { return gst_caps_ref(shared_->caps); }

bool CameraFeeder::isRunning() const { return shared_->running; }

std::uint64_t CameraFeeder::framesProduced() const { return shared_->produced; }

bool CameraFeeder::isProducing() const { return shared_->producing; }

RouteDemand::RouteDemand(bool wanted, bool whileVideoArrives)
    : wanted_(wanted), whileVideoArrives_(whileVideoArrives) {}

// Works from any thread. The exchange lets only a real change through. The callback is copied and
// then called without the mutex, so one already under way may still run after onChange(nullptr).
void RouteDemand::set(bool wanted) {
  if (wanted_.exchange(wanted) == wanted) return;
  std::function<void()> changed;
  {
    std::lock_guard lock(mutex_);
    changed = changed_;
  }
  if (changed) changed();
}

void RouteDemand::onChange(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  changed_ = std::move(changed);
}

// Builds the shared stream and leaves it paused unless a route added earlier already wants frames.
// On failure it takes everything down again and throws, so the feeder counts as stopped.
void CameraFeeder::start() {
  if (shared_->running) return;
  GstElement* pipeline = gst_pipeline_new("tessaron-camera-feeder");
  GstElement* source = gst_element_factory_make("appsrc", nullptr);
  GstElement* flip = gst_element_factory_make("videoflip", nullptr);
  GstElement* scale = gst_element_factory_make("videoscale", nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!pipeline || !source || !flip || !scale || !convert || !filter || !sink) {
    for (GstElement* e : {pipeline, source, flip, scale, convert, filter, sink}) {
      // These references are still floating and nothing owns them yet. Sinking makes each an
      // ordinary reference, which the unref then drops.
      if (e) gst_object_unref(gst_object_ref_sink(e));
    }
    throw Exception("GStreamer's base video elements are missing, so Tessaron Camera cannot run.");
  }
  g_object_set(source, "format", GST_FORMAT_TIME, "is-live", FALSE, "max-buffers", guint64(1), "block", FALSE, nullptr);
  g_object_set(scale, "add-borders", TRUE, nullptr);
  g_object_set(filter, "caps", shared_->internalCaps, nullptr);
  // The sink paces the stream: one frame per period of the output rate, whatever arrives.
  g_object_set(sink, "sync", TRUE, "max-buffers", 1u, "drop", TRUE, "enable-last-sample", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, flip, scale, convert, filter, sink, nullptr);
  gst_element_link_many(source, flip, scale, convert, filter, sink, nullptr);
  {
    std::lock_guard lock(shared_->frameMutex);
    g_object_set(flip, "video-direction", orientationMethod(shared_->quarterTurns, shared_->mirror), nullptr);
  }

  // A plain pointer is enough for the callbacks: stop(), which the destructor calls too, takes the
  // pipeline to NULL and so ends its streaming threads before the feeder lets go of Shared.
  Shared* raw = shared_.get();
  GstAppSrcCallbacks sourceCallbacks{};
  sourceCallbacks.need_data = [](GstAppSrc* src, guint, gpointer data) { static_cast<Shared*>(data)->needData(src); };
  gst_app_src_set_callbacks(GST_APP_SRC(source), &sourceCallbacks, raw, nullptr);
  GstAppSinkCallbacks sinkCallbacks{};
  sinkCallbacks.new_sample = [](GstAppSink* s, gpointer data) {
    static_cast<Shared*>(data)->newSample(s);
    return GST_FLOW_OK;
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &sinkCallbacks, raw, nullptr);

  // This state must be in place before the pipeline pauses, because the streaming thread can call
  // needData() from that moment on. The size of zero makes the first buffer announce its caps.
  shared_->sourceWidth = shared_->sourceHeight = 0;
  shared_->frameIndex = 0;
  shared_->produced = 0;
  shared_->pipeline = pipeline;
  shared_->flip = flip;
  shared_->producing = false;
  shared_->videoArriving = false;
  // Rests until a route wants frames.
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    // The state change reports only that it failed; the reason is in the error message on the bus.
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    std::string reason = message ? routeErrorFrom(message).message() : std::string("the stream did not start");
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    shared_->pipeline = shared_->flip = nullptr;
    while (!reason.empty() && reason.back() == '.') reason.pop_back();
    throw Exception("Tessaron Camera could not start its video stream: " + reason + ".");
  }
  shared_->running = true;
  shared_->applyDemand();
}

void CameraFeeder::stop() {
  // The ids are collected first, because removeRoute() locks the mutex itself and erases from the
  // map being walked.
  std::vector<int> ids;
  {
    std::lock_guard lock(shared_->routeMutex);
    for (auto& [id, route] : shared_->routes) ids.push_back(id);
  }
  for (int id : ids) shared_->removeRoute(id, false);
  if (!shared_->pipeline) return;
  // Cleared before the teardown, so that push() accepts no further frames.
  shared_->running = false;
  shared_->producing = false;
  shared_->videoArriving = false;
  gst_element_set_state(shared_->pipeline, GST_STATE_NULL);
  gst_object_unref(shared_->pipeline);
  shared_->pipeline = shared_->flip = nullptr;
  std::lock_guard lock(shared_->frameMutex);
  shared_->latest = {};
}

void CameraFeeder::pushFrame(const engine::VideoFrame& frame) { shared_->push(frame); }

std::function<void(const engine::VideoFrame&)> CameraFeeder::frameInput() const {
  return [shared = shared_](const engine::VideoFrame& frame) { shared->push(frame); };
}

void CameraFeeder::setOrientation(int rotationDegrees, bool mirror) {
  // The fields and the flip element change under one lock, so needData() picks crop and idle
  // picture for the orientation last set. Before start() only the fields are stored, and start()
  // applies them.
  std::lock_guard lock(shared_->frameMutex);
  shared_->quarterTurns = quarterTurnsFor(rotationDegrees);
  shared_->mirror = mirror;
  if (shared_->flip) {
    g_object_set(shared_->flip, "video-direction", orientationMethod(shared_->quarterTurns, shared_->mirror), nullptr);
  }
}

// Stored as the viewer sees it. needData() maps it back for each live frame, so it stays right
// when the orientation changes later.
void CameraFeeder::setCrop(PictureRegion region) {
  std::lock_guard lock(shared_->frameMutex);
  shared_->crop = engine::sanitizedRegion(region);
}

// Takes over the floating sink, also when it throws. The route's pipeline is started before the
// route is registered, so one that cannot start never enters the map. Call it on the main loop's
// thread, since it runs applyDemand() directly.
int CameraFeeder::addRoute(GstElement* sink, RouteFailure onFailure, std::shared_ptr<RouteDemand> demand) {
  gst_object_ref_sink(sink);
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* source = gst_element_factory_make("appsrc", nullptr);
  // Each route converts for itself, into buffers its sink allocates: pipewiresink cannot copy
  // foreign buffers before a consumer has connected.
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  // Late frames are dropped rather than queued: a stalled consumer must not hold the others up.
  g_object_set(source, "caps", shared_->internalCaps, "format", GST_FORMAT_TIME, "is-live", TRUE, "max-buffers",
               guint64(2), "leaky-type", 2 /* downstream */, "block", FALSE, nullptr);
  g_object_set(filter, "caps", shared_->caps, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, convert, filter, sink, nullptr);
  // The bin now holds its own reference, so the one taken above is given back.
  gst_object_unref(sink);
  if (!gst_element_link_many(source, convert, filter, sink, nullptr)) {
    gst_object_unref(pipeline);
    throw RouteException("the stream format was refused", false);
  }
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    RouteException error = message ? routeErrorFrom(message) : RouteException("it did not start", false);
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    throw error;
  }

  auto route = std::make_shared<Route>();
  route->pipeline = pipeline;
  route->source = GST_APP_SRC(gst_object_ref(source));
  route->onFailure = std::move(onFailure);
  route->demand = std::move(demand);
  {
    std::lock_guard lock(shared_->routeMutex);
    route->id = shared_->nextRouteId++;
    shared_->routes[route->id] = route;
  }
  if (route->demand) {
    // Weak, because the demand object may outlive the feeder.
    route->demand->onChange([weak = std::weak_ptr<Shared>(shared_)] {
      if (auto shared = weak.lock()) shared->demandChanged();
    });
  }
  // Started at once rather than at the loop's next turn, so the new route gets its first frame now.
  shared_->applyDemand();

  struct Watch {
    std::weak_ptr<Shared> shared;
    int id;
  };
  // Errors posted since the pipeline started wait on the bus and reach the watch once the main
  // loop runs. The watch keeps the bus alive by itself, so the reference taken here can go
  // afterwards.
  GstBus* bus = gst_element_get_bus(pipeline);
  route->busWatch = gst_bus_add_watch_full(
      bus, G_PRIORITY_DEFAULT,
      [](GstBus*, GstMessage* message, gpointer data) -> gboolean {
        if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
        auto* watch = static_cast<Watch*>(data);
        auto shared = watch->shared.lock();
        if (!shared) return G_SOURCE_REMOVE;
        CameraFeeder::RouteFailure onFailure;
        {
          std::lock_guard lock(shared->routeMutex);
          auto it = shared->routes.find(watch->id);
          if (it == shared->routes.end()) return G_SOURCE_REMOVE;
          // Copied before removeRoute() drops the route. It is called after the removal and
          // without the mutex, so the handler finds the route gone and may call back into the
          // feeder.
          onFailure = it->second->onFailure;
        }
        RouteException error = routeErrorFrom(message);
        shared->removeRoute(watch->id, true);
        if (onFailure) onFailure(watch->id, error);
        return G_SOURCE_REMOVE;
      },
      new Watch{shared_, route->id}, [](gpointer data) { delete static_cast<Watch*>(data); });
  gst_object_unref(bus);
  return route->id;
}

void CameraFeeder::removeRoute(int routeId) { shared_->removeRoute(routeId, false); }

bool CameraFeeder::hasRoute(int routeId) const {
  std::lock_guard lock(shared_->routeMutex);
  return shared_->routes.count(routeId) > 0;
}

int CameraFeeder::routeCount() const {
  std::lock_guard lock(shared_->routeMutex);
  return static_cast<int>(shared_->routes.size());
}

}  // namespace tessaron::virtual_camera
