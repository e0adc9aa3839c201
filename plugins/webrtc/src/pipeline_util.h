// Small helpers shared by the capture sources and the peer connection.
#pragma once

#include <gst/gst.h>

#include <string>

#include "tessaron/platform/future.h"

namespace tessaron::webrtc {

// Takes the pipeline to NULL on a worker thread (streaming threads are joined there, which can
// take a moment) and drops the caller's reference; completes on the main loop.
Future<void> shutDownPipeline(GstElement* pipeline);

// A fresh random identifier for tracks and streams.
std::string newIdentifier();

// Text of a GError from a bus message, or a fallback.
std::string describeBusError(GstMessage* message);

}  // namespace tessaron::webrtc
