#include "tessaron/webrtc/plugin_warm_up.h"

#include <gst/gst.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "remote_decoder.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/log.h"
#include "tessaron/webrtc/audio_output.h"
#include "tessaron/webrtc/webrtc_plugin.h"

namespace tessaron::webrtc {
namespace {

// Never destroyed: a joinable std::thread destroyed at exit would end the process.
std::thread* transportWorker = nullptr;
std::thread* decoderWorker = nullptr;

void joinWorkersAtExit() {
  for (std::thread* worker : {transportWorker, decoderWorker}) {
    if (worker && worker->joinable()) worker->join();
  }
}

void startOnce(std::thread*& worker, std::function<void()> warmUp) {
  if (worker) return;
  ensureMediaEngine();
  if (!transportWorker && !decoderWorker) std::atexit(joinWorkersAtExit);
  worker = new std::thread(std::move(warmUp));
}

// READY is where a bin's children open what they need (the sound output picks its device there).
void buildAndDiscard(GstElement* element) {
  if (!element) return;
  gst_object_ref_sink(element);
  gst_element_set_state(element, GST_STATE_READY);
  gst_element_set_state(element, GST_STATE_NULL);
  gst_object_unref(element);
}

void warmUpTransportPlugins() {
  // The DTLS elements are left out: the process's certificate is made apart (dtls_certificate.h).
  for (const char* name : {"srtpenc", "srtpdec", "nicesrc", "nicesink"}) {
    if (GstElement* element = gst_element_factory_make(name, nullptr)) gst_object_unref(gst_object_ref_sink(element));
  }
}

void warmUpDecoderPlugins() {
  const gint64 started = g_get_monotonic_time();
  for (EncodedMedia media : {EncodedMedia::kH264, EncodedMedia::kVp8, EncodedMedia::kOpus}) {
    try {
      buildAndDiscard(makeDecodeBin(media, depayloaderDescription(media)));
    } catch (const Exception&) {
      // The decoder attached after the join meets the same fault and reports it.
    }
  }
  // The plain output, not the one a factory makes: a factory's output may stand for a device.
  buildAndDiscard(createDefaultAudioOutputSink());
  debugLog("Decoders warmed up in " + std::to_string((g_get_monotonic_time() - started) / 1000) + " ms");
}

}  // namespace

void warmUpTransport() { startOnce(transportWorker, warmUpTransportPlugins); }

void warmUpDecoders() { startOnce(decoderWorker, warmUpDecoderPlugins); }

}  // namespace tessaron::webrtc
