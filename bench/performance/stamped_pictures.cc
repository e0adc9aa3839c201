#include "stamped_pictures.h"

#include <gst/video/video.h>

#include <memory>
#include <optional>
#include <vector>

#include "tessaron/webrtc/capture_stamp.h"

namespace tessaron::bench {
namespace {

std::optional<std::int64_t> stampOf(GstPad* pad, GstBuffer* buffer) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  auto stamp = captureStampOf(caps, buffer);
  if (caps) gst_caps_unref(caps);
  return stamp;
}

struct RenderWatch {
  GstPadChainFunction render;
  FrameLog* log;
};

GstFlowReturn renderAndLog(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
  auto* watch = static_cast<RenderWatch*>(g_object_get_data(G_OBJECT(pad), "render-watch"));
  const auto captured = stampOf(pad, buffer);
  const GstFlowReturn result = watch->render(pad, parent, buffer);
  if (captured) watch->log->add(*captured, g_get_monotonic_time());
  return result;
}

}  // namespace

// Only the rows the stamp covers are copied.
std::optional<std::int64_t> captureStampOf(GstCaps* caps, GstBuffer* buffer) {
  GstVideoInfo info;
  GstMapInfo map;
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) || !gst_buffer_map(buffer, &map, GST_MAP_READ))
    return std::nullopt;
  engine::VideoFrame frame;
  frame.width = GST_VIDEO_INFO_WIDTH(&info);
  frame.height = webrtc::kCaptureStampHeight;
  frame.stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  const std::size_t bytes = static_cast<std::size_t>(frame.stride) * webrtc::kCaptureStampHeight;
  if (map.size >= bytes) frame.pixels = std::make_shared<std::vector<std::uint8_t>>(map.data, map.data + bytes);
  gst_buffer_unmap(buffer, &map);
  return frame.pixels ? webrtc::readCaptureStamp(frame) : std::nullopt;
}

void logPicturesPassing(GstPad* pad, FrameLog& log) {
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad* at, GstPadProbeInfo* info, gpointer data) {
        if (auto captured = stampOf(at, GST_PAD_PROBE_INFO_BUFFER(info)))
          static_cast<FrameLog*>(data)->add(*captured, g_get_monotonic_time());
        return GST_PAD_PROBE_OK;
      },
      &log, nullptr);
}

void logPicturesRenderedBy(GstElement* sink, FrameLog& log) {
  // A sink has no signal after rendering, so its chain function is wrapped.
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  auto* watch = new RenderWatch{GST_PAD_CHAINFUNC(pad), &log};
  g_object_set_data_full(G_OBJECT(pad), "render-watch", watch,
                         [](gpointer data) { delete static_cast<RenderWatch*>(data); });
  gst_pad_set_chain_function(pad, renderAndLog);
  gst_object_unref(pad);
}

}  // namespace tessaron::bench
