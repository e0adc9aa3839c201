// Where the engine plays received audio. Replaceable, so that a later virtual microphone (or a
// test) can take the sound instead of the desktop's default output.
#pragma once

#include <gst/gst.h>

#include <functional>

namespace tessaron::webrtc {

// Makes a new sink element (floating reference) that accepts raw audio.
using AudioOutputFactory = std::function<GstElement*()>;

// A new sink from the current factory. Every receiver of the program (WebRTC, USB) uses it.
GstElement* createAudioOutputSink();

// Replaces the factory; an empty function restores the default (the desktop's default output).
void setAudioOutputFactory(AudioOutputFactory factory);

// The default: the desktop's default output, tuned for live low-latency playback.
GstElement* createDefaultAudioOutputSink();

}  // namespace tessaron::webrtc
