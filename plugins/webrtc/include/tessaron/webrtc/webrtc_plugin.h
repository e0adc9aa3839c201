// The WebRTC engine plug-in's registration, called by the runner for each engine view.
#pragma once

#include <glib.h>

#include "tessaron/engine/plugin_registrar.h"

G_BEGIN_DECLS

void tessaron_webrtc_plugin_register_with_registrar(TessaronPluginRegistrar* registrar);

G_END_DECLS

namespace tessaron::webrtc {

// Initialises GStreamer once for the process; safe to call any number of times.
void ensureMediaEngine();

}  // namespace tessaron::webrtc
