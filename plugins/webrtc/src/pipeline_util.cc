#include "pipeline_util.h"

#include <malloc.h>

#include <thread>

namespace tessaron::webrtc {

Future<void> shutDownPipeline(GstElement* pipeline) {
  Completer<void> done;
  if (!pipeline) {
    done.complete();
    return done.future();
  }
  std::thread([pipeline, done]() mutable {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    // A session's pipelines free tens of megabytes spread over the streaming threads' malloc
    // arenas; glibc keeps such memory mapped, and the resident size crept up session after session.
    malloc_trim(0);
    done.complete();
  }).detach();
  return done.future();
}

void startPipelineOffLoop(GstElement* pipeline, std::function<void()> onFailure) {
  gst_object_ref(pipeline);
  std::thread([pipeline, onFailure = std::move(onFailure)] {
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) onFailure();
    gst_object_unref(pipeline);
  }).detach();
}

std::string newIdentifier() {
  gchar* uuid = g_uuid_string_random();
  std::string id(uuid);
  g_free(uuid);
  return id;
}

}  // namespace tessaron::webrtc
