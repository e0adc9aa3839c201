/*
 * Turns a pipeline error from the bus into one warning line and, when debug logging is on, saves a
 * Graphviz picture of the whole pipeline. The error text is extracted first, then the graph is
 * written and its path is both appended to the line and returned.
 */
#include "tessaron/webrtc/pipeline_report.h"

#include <glib/gstdio.h>

#include "tessaron/platform/log.h"

namespace tessaron::webrtc {

std::string describeBusError(GstMessage* message) {
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  std::string text = error && error->message ? error->message : "The media pipeline failed.";
  if (error) g_error_free(error);
  return text;
}

// A null or non-bin element, a directory that cannot be made or a failed write gives an empty
// result instead of an error, so reporting goes on.
std::optional<std::string> writePipelineGraph(GstElement* pipeline, const std::string& directory,
                                              std::string_view name) {
  if (!pipeline || !GST_IS_BIN(pipeline) || g_mkdir_with_parents(directory.c_str(), 0700) != 0) return std::nullopt;
  gchar* graph = gst_debug_bin_to_dot_data(GST_BIN(pipeline), GST_DEBUG_GRAPH_SHOW_ALL);
  if (!graph) return std::nullopt;
  // The time in microseconds keeps repeated reports of one name apart.
  const std::string file = directory + "/" + std::string(name) + "-" + std::to_string(g_get_real_time()) + ".dot";
  const bool written = g_file_set_contents(file.c_str(), graph, -1, nullptr);
  g_free(graph);
  if (!written) return std::nullopt;
  return file;
}

namespace {

// The outermost bin that holds the element (a new reference), or the element itself.
GstElement* outermostBinOf(GstObject* object) {
  GstObject* top = GST_OBJECT(gst_object_ref(object));
  // Each parent comes with a new reference, so the child's is dropped at every step and one
  // remains for the caller.
  while (GstObject* parent = gst_object_get_parent(top)) {
    gst_object_unref(top);
    top = parent;
  }
  return GST_ELEMENT(top);
}

}  // namespace

std::optional<std::string> reportPipelineError(GstMessage* message, std::string_view what) {
  const char* origin = message->src ? GST_OBJECT_NAME(message->src) : nullptr;
  std::string line =
      std::string(what) + " pipeline error from " + (origin ? origin : "an element") + ": " + describeBusError(message);
  std::optional<std::string> graph;
  if (debugLoggingEnabled() && message->src && GST_IS_ELEMENT(message->src)) {
    GstElement* pipeline = outermostBinOf(message->src);
    graph = writePipelineGraph(pipeline, std::string(g_get_user_cache_dir()) + "/tessaron/pipelines", what);
    gst_object_unref(pipeline);
    if (graph) line += " (graph: " + *graph + ")";
  }
  warningLog(line);
  return graph;
}

}  // namespace tessaron::webrtc
