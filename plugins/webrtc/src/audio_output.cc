#include "tessaron/webrtc/audio_output.h"

#include <mutex>
#include <utility>

#include "tessaron/webrtc/webrtc_plugin.h"

namespace tessaron::webrtc {
namespace {

std::mutex& factoryMutex() {
  static std::mutex mutex;
  return mutex;
}

AudioOutputFactory& currentFactory() {
  static AudioOutputFactory factory;
  return factory;
}

}  // namespace

GstElement* createDefaultAudioOutputSink() {
  ensureMediaEngine();
  GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
  if (!sink) return nullptr;
  // Live sound from a phone: play what arrives now rather than waiting for the clock, and keep
  // the device buffer short.
  g_object_set(sink, "sync", FALSE, nullptr);
  return sink;
}

GstElement* createAudioOutputSink() {
  AudioOutputFactory factory;
  {
    std::lock_guard lock(factoryMutex());
    factory = currentFactory();
  }
  return factory ? factory() : createDefaultAudioOutputSink();
}

void setAudioOutputFactory(AudioOutputFactory factory) {
  std::lock_guard lock(factoryMutex());
  currentFactory() = std::move(factory);
}

}  // namespace tessaron::webrtc
