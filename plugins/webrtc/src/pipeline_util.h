// Small helpers shared by the capture sources and the peer connection.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <string>

#include "tessaron/platform/future.h"
#include "tessaron/webrtc/media_stream.h"

namespace tessaron::webrtc {

// Takes the pipeline to NULL on a worker thread (streaming threads are joined there, which can
// take a moment) and drops the caller's reference; completes on the main loop.
Future<void> shutDownPipeline(GstElement* pipeline);

// Takes the pipeline to PLAYING on a worker thread (a device's state change may wait on the device:
// PipeWire's source waits for its stream, a camera's driver for the format); when the change fails,
// calls onFailure there, so it must be safe on any thread. The worker holds its own reference.
void startPipelineOffLoop(GstElement* pipeline, std::function<void()> onFailure);

// The W3C "OperationError": an operation of the connection failed.
inline MediaException operationError(const std::string& message) { return MediaException("OperationError", message); }

// A fresh random identifier for tracks and streams.
std::string newIdentifier();

}  // namespace tessaron::webrtc
