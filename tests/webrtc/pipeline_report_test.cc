// A failing pipeline leaves something to read: with debug logging on, its graph in the cache.
#include "tessaron/webrtc/pipeline_report.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>

#include "tessaron/testing/scratch_directory.h"

namespace tessaron::webrtc {
namespace {

// Builds a small pipeline with a made-up decode error, hands it to the reporting functions and
// reads the graph file they leave. Both functions return the path of the file or nothing, and
// contents() turns that file into text to search, empty if it cannot be read. gst_init must run
// before a FailedPipeline is made, because its members already create elements. G_MESSAGES_DEBUG
// belongs to the whole process, so the tests that depend on it set or clear it themselves.
std::string contents(const std::string& file) {
  gchar* text = nullptr;
  if (!g_file_get_contents(file.c_str(), &text, nullptr, nullptr)) return {};
  std::string result(text);
  g_free(text);
  return result;
}

// An error posted by an element named "failing-decoder" inside a pipeline.
struct FailedPipeline {
  GstElement* pipeline = gst_pipeline_new("broken");
  GstElement* element = gst_element_factory_make("identity", "failing-decoder");
  GstMessage* message;
  FailedPipeline() {
    // The bin takes over the element's floating reference, so the destructor releases the pipeline
    // and not the element.
    gst_bin_add(GST_BIN(pipeline), element);
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "Could not decode stream.");
    // The message keeps its own copy of the error, which is why the original can be freed straight
    // away.
    message = gst_message_new_error(GST_OBJECT(element), error, nullptr);
    g_error_free(error);
  }
  ~FailedPipeline() {
    gst_message_unref(message);
    gst_object_unref(pipeline);
  }
};

TEST(PipelineReport, TheGraphOfTheWholePipelineIsWrittenIntoANewDirectory) {
  gst_init(nullptr, nullptr);
  testing::ScratchDirectory scratch;
  FailedPipeline failed;
  EXPECT_EQ(describeBusError(failed.message), "Could not decode stream.");
  // Neither level of "cache/pipelines" is created here, so the writer has to make both.
  const auto graph = writePipelineGraph(failed.pipeline, scratch.file("cache/pipelines"), "decoder");
  ASSERT_TRUE(graph);
  // rfind with position 0 is a starts-with test; the rest of the file name is left open.
  EXPECT_EQ(graph->rfind(scratch.file("cache/pipelines/decoder-"), 0), 0U) << *graph;
  const std::string dot = contents(*graph);
  EXPECT_EQ(dot.rfind("digraph", 0), 0U);
  EXPECT_NE(dot.find("failing-decoder"), std::string::npos);
}

TEST(PipelineReport, WithDebugLoggingAFailureLeavesTheGraphOfItsPipelineInTheCache) {
  gst_init(nullptr, nullptr);
  g_setenv("G_MESSAGES_DEBUG", "Tessaron", TRUE);
  FailedPipeline failed;
  const auto graph = reportPipelineError(failed.message, "decoder");
  ASSERT_TRUE(graph);
  const std::string expected = std::string(g_get_user_cache_dir()) + "/tessaron/pipelines/decoder-";
  EXPECT_EQ(graph->rfind(expected, 0), 0U) << *graph;
  // The pipeline's graph, found from the element that failed.
  EXPECT_NE(contents(*graph).find("broken"), std::string::npos);
  // This graph lies in the user's cache directory and not in a scratch one, so the test deletes it
  // itself.
  g_remove(graph->c_str());
}

TEST(PipelineReport, WithoutDebugLoggingNothingIsWritten) {
  gst_init(nullptr, nullptr);
  // The variable may be set by the environment or by the test above.
  g_unsetenv("G_MESSAGES_DEBUG");
  FailedPipeline failed;
  EXPECT_EQ(reportPipelineError(failed.message, "decoder"), std::nullopt);
}

}  // namespace
}  // namespace tessaron::webrtc
