// A route sink for tests: converts what the camera sends to BGRx and keeps the latest frame, and
// records every format the route was given.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tessaron/engine/video_frame.h"

namespace tessaron::testing {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The tolerance is inclusive per channel: with 40, a red of 215 still matches 255 and 214 does
// not. The slack absorbs what a colour loses on its way through a subsampled YUV format and back.
inline bool near(const Rgb& a, const Rgb& b, int tolerance = 40) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

inline std::string describe(const Rgb& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgrx;
  // Bytes lie as B, G, R, x, so the order is turned round for Rgb. Rows are taken as width * 4
  // bytes without padding; at width 320, at(80, 135) reads from byte (135 * 320 + 80) * 4 =
  // 173120. x and y must lie inside the picture.
  Rgb at(int x, int y) const {
    const auto* p = &bgrx[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[2], p[1], p[0]};
  }
};

class TestSink {
 public:
  TestSink() {
    GError* error = nullptr;
    // TRUE gives the bin a ghost pad for the unlinked input, which is what a route links to. One
    // buffer with drop=true keeps the newest frame and does not hold up the pipeline while no test
    // is pulling.
    bin_ = gst_parse_bin_from_description(
        "identity name=entry ! videoconvert ! video/x-raw,format=BGRx ! appsink name=check sync=false max-buffers=1 "
        "drop=true",
        TRUE, &error);
    if (error) g_error_free(error);
    // Takes over the floating reference. Without it the first pipeline to adopt the bin would own
    // it, and removing it there would destroy it.
    gst_object_ref_sink(bin_);
    sink_ = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(bin_), "check"));
    GstElement* entry = gst_bin_get_by_name(GST_BIN(bin_), "entry");
    GstPad* pad = gst_element_get_static_pad(entry, "sink");
    // The probe sits before videoconvert, so it sees the caps the route sends and not the
    // converted BGRx.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &TestSink::onEvent, this, nullptr);
    gst_object_unref(pad);
    gst_object_unref(entry);
  }
  ~TestSink() {
    // gst_bin_get_by_name returned a reference of its own, so the appsink is released apart from
    // the bin.
    gst_object_unref(sink_);
    gst_object_unref(bin_);
  }
  // A copy would release both references a second time, and the probe would still point at the
  // first object.
  TestSink(const TestSink&) = delete;
  TestSink& operator=(const TestSink&) = delete;

  // What a route takes; the route adds its own reference.
  GstElement* bin() { return bin_; }

  // The newest frame after skipping `skip` frames, so that earlier settings have flushed through.
  bool latest(Picture& picture, int skip = 6, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    GstSample* sample = nullptr;
    // One deadline covers all the pulls together: with skip 6, seven samples must arrive before
    // it.
    const gint64 deadline =
        g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    for (int i = 0; i <= skip; ++i) {
      if (sample) gst_sample_unref(sample);
      sample = nullptr;
      // Each pull waits at most a tenth of a second, so the deadline is checked again soon even
      // when nothing arrives.
      while (!sample && g_get_monotonic_time() < deadline)
        sample = gst_app_sink_try_pull_sample(sink_, GST_SECOND / 10);
      if (!sample) return false;
    }
    GstCaps* caps = gst_sample_get_caps(sample);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(s, "width", &picture.width);
    gst_structure_get_int(s, "height", &picture.height);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    // Copies the bytes, since the mapping ends with the unmap below.
    picture.bgrx.assign(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
    return true;
  }

  std::vector<std::string> formats() {
    // Caps events are recorded on a streaming thread while the test reads, hence the lock and the
    // returned copy.
    std::lock_guard lock(mutex_);
    return formats_;
  }

 private:
  static GstPadProbeReturn onEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
      GstCaps* caps = nullptr;
      gst_event_parse_caps(event, &caps);
      gchar* text = gst_caps_to_string(caps);
      auto* self = static_cast<TestSink*>(data);
      std::lock_guard lock(self->mutex_);
      self->formats_.emplace_back(text);
      g_free(text);
    }
    // The event travels on unchanged; the probe only listens.
    return GST_PAD_PROBE_OK;
  }

  GstElement* bin_ = nullptr;
  GstAppSink* sink_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> formats_;
};

// A BGRA frame in four coloured quadrants: red, green / blue, white.
inline engine::VideoFrame quadrantFrame(int width, int height, int stride = 0) {
  // Zero means tightly packed rows, 640 bytes for a width of 160. A larger stride leaves zero
  // bytes after each row.
  if (stride == 0) stride = width * 4;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(stride) * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // An odd size gives the extra column to the right half: at width 5, columns 0 and 1 are
      // left, 2 to 4 right.
      bool right = x >= width / 2;
      bool bottom = y >= height / 2;
      Rgb c = !bottom ? (!right ? Rgb{255, 0, 0} : Rgb{0, 255, 0}) : (!right ? Rgb{0, 0, 255} : Rgb{255, 255, 255});
      auto* p = &(*pixels)[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4];
      p[0] = static_cast<std::uint8_t>(c.b);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.r);
      p[3] = 255;
    }
  }
  engine::VideoFrame frame;
  frame.width = width;
  frame.height = height;
  frame.stride = stride;
  frame.pixels = pixels;
  frame.timestampUs = g_get_monotonic_time();
  return frame;
}

inline engine::VideoFrame solidFrame(int width, int height, Rgb c) {
  // Filling with 255 makes the frame opaque, as the loop writes only the three colour bytes of
  // each pixel.
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4, 255);
  for (std::size_t i = 0; i < pixels->size(); i += 4) {
    (*pixels)[i] = static_cast<std::uint8_t>(c.b);
    (*pixels)[i + 1] = static_cast<std::uint8_t>(c.g);
    (*pixels)[i + 2] = static_cast<std::uint8_t>(c.r);
  }
  engine::VideoFrame frame;
  frame.width = width;
  frame.height = height;
  frame.stride = width * 4;
  frame.pixels = pixels;
  return frame;
}

}  // namespace tessaron::testing
