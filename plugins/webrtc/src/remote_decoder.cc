#include "remote_decoder.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/webrtc/webrtc.h>

#include "tessaron/platform/errors.h"
#include "tessaron/platform/log.h"
#include "tessaron/webrtc/audio_output.h"

namespace tessaron::webrtc {
namespace {

// Hands each decoded picture to the source's sinks, on the streaming thread.
void deliverPictures(GstElement* appsink, const std::shared_ptr<RemoteTrackSource>& source) {
  struct Delivery {
    std::weak_ptr<RemoteTrackSource> target;
    bool firstSeen = false;
  };
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    auto* delivery = static_cast<Delivery*>(data);
    if (!delivery->firstSeen) {
      delivery->firstSeen = true;
      debugLog("First picture out of the decoder");
    }
    auto target = delivery->target.lock();
    if (target && !target->deliverBlocked) target->deliver(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new Delivery{source},
                             [](gpointer data) { delete static_cast<Delivery*>(data); });
}

// The element after the decoder: an appsink for pictures, a volume and the audio output for sound.
// Added to the pipeline; returns the element to link the decoder to.
GstElement* addOutput(GstElement* pipeline, EncodedMedia media, const std::shared_ptr<RemoteTrackSource>& source) {
  if (media != EncodedMedia::kOpus) {
    GstElement* appsink = gst_element_factory_make("appsink", nullptr);
    g_object_set(appsink, "sync", FALSE, "max-buffers", 2U, "drop", TRUE, nullptr);
    deliverPictures(appsink, source);
    gst_bin_add(GST_BIN(pipeline), appsink);
    return appsink;
  }
  GstElement* volume = gst_element_factory_make("volume", nullptr);
  GstElement* output = createAudioOutputSink();
  // Without an output the sound is drained: an unlinked pad would fail the whole connection.
  if (!output) output = gst_element_factory_make("fakesink", nullptr);
  gst_bin_add_many(GST_BIN(pipeline), volume, output, nullptr);
  gst_element_link(volume, output);
  gst_element_sync_state_with_parent(output);
  source->volume = volume;
  return volume;
}

std::optional<std::string> midOfPad(GstPad* pad) {
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "transceiver")) return std::nullopt;
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  if (!transceiver) return std::nullopt;
  std::optional<std::string> mid;
  gchar* text = nullptr;
  g_object_get(transceiver, "mid", &text, nullptr);
  if (text) mid = text;
  g_free(text);
  gst_object_unref(transceiver);
  return mid;
}

bool linkAndStart(GstPad* pad, GstElement* element) {
  GstPad* sinkPad = gst_element_get_static_pad(element, "sink");
  const bool linked = gst_pad_link(pad, sinkPad) == GST_PAD_LINK_OK;
  gst_object_unref(sinkPad);
  gst_element_sync_state_with_parent(element);
  return linked;
}

}  // namespace

void RemoteTrackSource::setEnabled(bool enabled) {
  TrackSource::setEnabled(enabled);
  if (volume) g_object_set(volume, "mute", !enabled, nullptr);
}

std::string depayloaderDescription(EncodedMedia media) {
  // The queue takes a burst of packets off webrtcbin's thread. After a loss the depayloaders ask
  // the sender for a key frame (a PLI): libwebrtc phones send one only when asked, and a loss the
  // short jitter buffer could not recover otherwise froze the picture for good.
  std::string queue = "queue max-size-buffers=64 max-size-bytes=0 max-size-time=0 ! ";
  switch (media) {
    case EncodedMedia::kH264:
      return queue + "rtph264depay request-keyframe=true";
    case EncodedMedia::kVp8:
      return queue + "rtpvp8depay request-keyframe=true";
    case EncodedMedia::kOpus:
      return queue + "rtpopusdepay";
  }
  return queue;
}

std::optional<RemoteDecoder> attachRemoteDecoder(GstElement* pipeline, GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  GstStructure* structure = gst_caps_get_structure(caps, 0);
  const gchar* mediaName = gst_structure_get_string(structure, "media");
  const gchar* encodingName = gst_structure_get_string(structure, "encoding-name");
  RemoteDecoder decoder;
  decoder.kind = mediaName ? mediaName : "";
  const auto media = encodedMediaOf(encodingName ? encodingName : "");
  gst_caps_unref(caps);
  decoder.source = std::make_shared<RemoteTrackSource>(decoder.kind);
  decoder.mid = midOfPad(pad);

  GstElement* decode = nullptr;
  if (media) {
    try {
      decode = makeDecodeBin(*media, depayloaderDescription(*media));
    } catch (const Exception& e) {
      warningLog("The peer's " + decoder.kind + " cannot be decoded: " + e.message());
    }
  }
  if (!decode) {
    GstElement* drain = gst_element_factory_make("fakesink", nullptr);
    if (!drain) return std::nullopt;
    g_object_set(drain, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), drain);
    linkAndStart(pad, drain);
    return decoder;
  }
  gst_bin_add(GST_BIN(pipeline), decode);
  GstElement* output = addOutput(pipeline, *media, decoder.source);
  gst_element_link(decode, output);
  gst_element_sync_state_with_parent(output);
  if (!linkAndStart(pad, decode))
    debugLog("A received " + decoder.kind + " stream could not be linked to its decoder.");
  return decoder;
}

}  // namespace tessaron::webrtc
