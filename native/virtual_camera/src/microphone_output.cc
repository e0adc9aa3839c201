/*
 * Builds one audio output that plays sound locally and also feeds the virtual microphone. A tee
 * splits the stream: one branch goes through a volume element to the local sink, the other is
 * converted to 48 kHz mono floats and passed from an appsink callback to write(). The microphone
 * is held weakly by the output, so the output can outlive it.
 */
#include <gst/app/gstappsink.h>

#include "tessaron/virtual_camera/virtual_microphone.h"

namespace tessaron::virtual_camera {

// Takes over local, also on failure, and may be given none. Each queue holds up to 200 ms and
// drops its oldest data when full.
GstElement* makeMicrophoneOutput(const std::weak_ptr<VirtualMicrophone>& microphone, GstElement* local) {
  GError* error = nullptr;
  // Leaky queues: a stalled speaker must not hold the microphone up, nor the other way round.
  GstElement* bin = gst_parse_bin_from_description(
      "tee name=split "
      "split. ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=200000000 leaky=downstream ! "
      "volume name=local "
      "split. ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=200000000 leaky=downstream ! "
      "audioconvert ! audioresample ! audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=1 ! "
      "appsink name=microphone sync=false emit-signals=false enable-last-sample=false",
      FALSE, &error);
  if (!bin) {
    if (error) g_error_free(error);
    if (local) gst_object_unref(gst_object_ref_sink(local));
    return nullptr;
  }
  GstElement* split = gst_bin_get_by_name(GST_BIN(bin), "split");
  GstPad* target = gst_element_get_static_pad(split, "sink");
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", target));
  gst_object_unref(target);
  gst_object_unref(split);

  GstElement* volume = gst_bin_get_by_name(GST_BIN(bin), "local");
  if (local) {
    gst_bin_add(GST_BIN(bin), local);
    gst_element_link(volume, local);
  } else {
    GstElement* discard = gst_element_factory_make("fakesink", nullptr);
    g_object_set(discard, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(bin), discard);
    gst_element_link(volume, discard);
  }
  if (auto live = microphone.lock()) live->addLocalPlayback(volume);
  gst_object_unref(volume);

  GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "microphone");
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (!sample) return GST_FLOW_EOS;
    // Locked for each sample: once the microphone is gone the data is dropped, but the flow stays
    // OK and local playback goes on.
    if (auto live = static_cast<std::weak_ptr<VirtualMicrophone>*>(data)->lock()) {
      GstMapInfo map;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // Bytes to floats: 1920 bytes are 480 samples, 10 ms at 48 kHz.
        live->write(reinterpret_cast<const float*>(map.data), map.size / sizeof(float));
        gst_buffer_unmap(buffer, &map);
      }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  };
  // The appsink owns this heap copy and frees it through the destroy callback.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<VirtualMicrophone>(microphone),
                             [](gpointer data) { delete static_cast<std::weak_ptr<VirtualMicrophone>*>(data); });
  gst_object_unref(sink);
  return bin;
}

}  // namespace tessaron::virtual_camera
