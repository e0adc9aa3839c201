// Where the engine plays received audio. Replaceable, so that a later virtual microphone (or a
// test) can take the sound instead of the desktop's default output.
//
// Threads: sinks are made on whichever thread builds the receiving pipeline (the WebRTC receiver
// on GStreamer's streaming thread as the peer's track arrives, the USB receiver on the main loop),
// so a factory must be callable from any thread. The factory is replaced on the main loop; a mutex
// guards it, and it runs outside that mutex, so a replacement never waits for a sink being made.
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
