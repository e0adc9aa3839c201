/*
 * Finds out what sound servers and GStreamer source elements the session has, and picks a
 * microphone element from that. The finding is separate from the picking, so microphoneElement
 * depends on nothing but the struct it is given.
 */
#include "microphone_source.h"

#include <gst/gst.h>

#include <glib.h>

namespace tessaron::webrtc {

namespace {

bool elementInstalled(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (!factory) return false;
  gst_object_unref(factory);
  return true;
}

bool socketExists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

}  // namespace

SoundSystem currentSoundSystem() {
  SoundSystem system;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  const std::string runtimeDir = runtime ? runtime : "";
  // A set PULSE_SERVER counts as a server without a look at what it names, since it need not be a
  // local socket.
  system.pulseServer =
      g_getenv("PULSE_SERVER") != nullptr || (!runtimeDir.empty() && socketExists(runtimeDir + "/pulse/native"));
  const char* remote = g_getenv("PIPEWIRE_REMOTE");
  system.pipewireServer =
      !runtimeDir.empty() && socketExists(runtimeDir + "/" + (remote && *remote != '/' ? remote : "pipewire-0"));
  // An absolute path in PIPEWIRE_REMOTE replaces the result above; a plain name is looked up in
  // the runtime directory.
  if (remote && *remote == '/') system.pipewireServer = socketExists(remote);
  system.pulsesrc = elementInstalled("pulsesrc");
  system.pipewiresrc = elementInstalled("pipewiresrc");
  system.alsasrc = elementInstalled("alsasrc");
  return system;
}

std::string microphoneElement(const SoundSystem& system) {
  // A server without its element is no use, so both must be there. ALSA needs no server.
  if (system.pulseServer && system.pulsesrc) return "pulsesrc";
  if (system.pipewireServer && system.pipewiresrc) return "pipewiresrc";
  if (system.alsasrc) return "alsasrc";
  return {};
}

}  // namespace tessaron::webrtc
