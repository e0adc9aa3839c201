// What the program records when one of its GStreamer pipelines fails, so that a user's report of
// "no picture" comes with something to read.
#pragma once

#include <gst/gst.h>

#include <optional>
#include <string>
#include <string_view>

namespace tessaron::webrtc {

// The text of the GError an error message carries, or a general sentence.
std::string describeBusError(GstMessage* message);

// Logs an error message at warning level. With debug logging on it also writes the graph of the
// pipeline the failing element is in (its elements, states and negotiated caps) to the user's cache
// directory under "tessaron/pipelines" and names the file in the log; returns that file.
std::optional<std::string> reportPipelineError(GstMessage* message, std::string_view what);

// The pipeline's graph as "<name>-<time>.dot" in the directory, created when missing; nothing when
// the file cannot be written.
std::optional<std::string> writePipelineGraph(GstElement* pipeline, const std::string& directory,
                                              std::string_view name);

}  // namespace tessaron::webrtc
