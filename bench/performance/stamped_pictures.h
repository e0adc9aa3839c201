// Capture stamps on raw pictures inside a GStreamer pipeline: written into I420 pictures before
// they are encoded, read from BGRx pictures after decoding and after drawing.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <optional>

#include "frame_log.h"

namespace tessaron::bench {

// The capture time in a BGRx picture, or nothing when it carries none.
std::optional<std::int64_t> captureStampOf(GstCaps* caps, GstBuffer* buffer);

// Stamps every I420 picture leaving the element with the time it passes.
void stampPicturesLeaving(GstElement* element);

// Logs the stamp of every BGRx picture that passes the pad.
void logPicturesPassing(GstPad* pad, FrameLog& log);

// Logs the stamp of every picture the sink has finished rendering (sync=false sinks render in
// the call that hands them the picture).
void logPicturesRenderedBy(GstElement* sink, FrameLog& log);

}  // namespace tessaron::bench
