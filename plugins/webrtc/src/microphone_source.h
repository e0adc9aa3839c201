// Which GStreamer element reads the desktop's default microphone. autoaudiosrc ranks the sources it
// finds and picked OpenAL's on some desktops, which cannot open PipeWire's default source; the
// sound server the desktop runs is asked for by name instead.
#pragma once

#include <string>

namespace tessaron::webrtc {

// What this session offers: the sound servers answering on their sockets and the elements installed.
struct SoundSystem {
  bool pulseServer = false;     // PulseAudio, or PipeWire's PulseAudio service
  bool pipewireServer = false;  // PipeWire itself
  bool pulsesrc = false;
  bool pipewiresrc = false;
  bool alsasrc = false;
};

// The session's sound system, from $PULSE_SERVER, $XDG_RUNTIME_DIR and the element registry.
SoundSystem currentSoundSystem();

// The element for the microphone: PulseAudio's service where it answers (PipeWire desktops run
// one), else PipeWire's own source, else ALSA; empty when none can work.
std::string microphoneElement(const SoundSystem& system);

}  // namespace tessaron::webrtc
