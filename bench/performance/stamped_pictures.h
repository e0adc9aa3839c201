// Capture stamps read from BGRx pictures inside a GStreamer pipeline, after decoding and after
// drawing (webrtc::stampPicturesLeaving writes them before encoding).
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <optional>

#include "frame_log.h"

namespace tessaron::bench {

// The capture time in a BGRx picture, or nothing when it carries none.
std::optional<std::int64_t> captureStampOf(GstCaps* caps, GstBuffer* buffer);

// Logs the stamp of every BGRx picture that passes the pad.
void logPicturesPassing(GstPad* pad, FrameLog& log);

// Logs the stamp of every picture the sink has finished rendering (sync=false sinks render in
// the call that hands them the picture).
void logPicturesRenderedBy(GstElement* sink, FrameLog& log);

}  // namespace tessaron::bench
