/*
 * Reads the capture stamp of each picture at a pad and logs it with the monotonic time, either as
 * the buffer passes a probe or once a sink's chain function has returned. The log is held by raw
 * pointer, so it must outlive the streaming.
 */
#include "stamped_pictures.h"

#include <optional>

#include "tessaron/webrtc/capture_stamp.h"

namespace tessaron::bench {
namespace {

std::optional<std::int64_t> stampOf(GstPad* pad, GstBuffer* buffer) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  auto stamp = webrtc::readCaptureStamp(caps, buffer);
  if (caps) gst_caps_unref(caps);
  return stamp;
}

struct RenderWatch {
  GstPadChainFunction render;
  FrameLog* log;
};

GstFlowReturn renderAndLog(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
  auto* watch = static_cast<RenderWatch*>(g_object_get_data(G_OBJECT(pad), "render-watch"));
  // Read before rendering, because the chain function takes ownership of the buffer and may free
  // it.
  const auto captured = stampOf(pad, buffer);
  const GstFlowReturn result = watch->render(pad, parent, buffer);
  if (captured) watch->log->add(*captured, g_get_monotonic_time());
  return result;
}

}  // namespace

void logPicture(FrameLog& log, GstCaps* caps, GstBuffer* buffer) {
  if (auto captured = webrtc::readCaptureStamp(caps, buffer)) {
    log.add(*captured, g_get_monotonic_time());
  } else {
    log.addUnreadable();
  }
}

void logPicturesPassing(GstPad* pad, FrameLog& log) {
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad* at, GstPadProbeInfo* info, gpointer data) {
        // The caps come as a new reference, or null before negotiation, hence the guarded unref.
        GstCaps* caps = gst_pad_get_current_caps(at);
        logPicture(*static_cast<FrameLog*>(data), caps, GST_PAD_PROBE_INFO_BUFFER(info));
        if (caps) gst_caps_unref(caps);
        return GST_PAD_PROBE_OK;
      },
      &log, nullptr);
}

void logPicturesRenderedBy(GstElement* sink, FrameLog& log) {
  // A sink has no signal after rendering, so its chain function is wrapped.
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  // The sink's own chain function is saved before it is replaced, and the watch is attached first
  // because renderAndLog looks it up on the pad.
  auto* watch = new RenderWatch{GST_PAD_CHAINFUNC(pad), &log};
  g_object_set_data_full(G_OBJECT(pad), "render-watch", watch,
                         [](gpointer data) { delete static_cast<RenderWatch*>(data); });
  gst_pad_set_chain_function(pad, renderAndLog);
  gst_object_unref(pad);
}

}  // namespace tessaron::bench
