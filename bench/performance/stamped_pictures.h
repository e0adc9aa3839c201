// Capture stamps read from BGRx pictures inside a GStreamer pipeline, after decoding and after
// drawing (webrtc::stampPicturesLeaving writes them before encoding).
#pragma once

#include <gst/gst.h>

#include "frame_log.h"

namespace tessaron::bench {

// Logs the stamp of one decoded BGRx picture, or counts it as unreadable.
void logPicture(FrameLog& log, GstCaps* caps, GstBuffer* buffer);

// Logs the stamp of every BGRx picture that passes the pad.
void logPicturesPassing(GstPad* pad, FrameLog& log);

// Logs the stamp of every picture the sink has finished rendering (sync=false sinks render in
// the call that hands them the picture).
void logPicturesRenderedBy(GstElement* sink, FrameLog& log);

}  // namespace tessaron::bench
