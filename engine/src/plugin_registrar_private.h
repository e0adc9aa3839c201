#pragma once

#include "tessaron/engine/plugin_registrar.h"

G_BEGIN_DECLS

// A registrar for the named plug-in; it follows the view weakly (NULL once the view is gone).
TessaronPluginRegistrar* tessaron_plugin_registrar_new(const gchar* name, GtkWidget* view);

G_END_DECLS
