// What a plug-in gets when it registers: its name, the engine view it serves (and through it the
// toplevel window), and the engine's channel and texture registries.
#pragma once

#include <glib-object.h>
#include <gtk/gtk.h>

G_BEGIN_DECLS

#define TESSARON_TYPE_PLUGIN_REGISTRAR (tessaron_plugin_registrar_get_type())
G_DECLARE_FINAL_TYPE(TessaronPluginRegistrar, tessaron_plugin_registrar, TESSARON, PLUGIN_REGISTRAR, GObject)

const gchar* tessaron_plugin_registrar_get_name(TessaronPluginRegistrar* registrar);
// The engine view; its toplevel is the program's window.
GtkWidget* tessaron_plugin_registrar_get_view(TessaronPluginRegistrar* registrar);

G_END_DECLS
