// The registration functions of the four plug-ins the runner registers.
#pragma once

#include "tessaron/engine/plugin_registrar.h"

G_BEGIN_DECLS

void dynamic_color_plugin_register_with_registrar(TessaronPluginRegistrar* registrar);
void file_selector_plugin_register_with_registrar(TessaronPluginRegistrar* registrar);
void tessaron_webrtc_plugin_register_with_registrar(TessaronPluginRegistrar* registrar);
void window_integration_plugin_register_with_registrar(TessaronPluginRegistrar* registrar);

G_END_DECLS
