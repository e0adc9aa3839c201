// The engine's GTK embedding: a project (arguments and where the application library lies) and a
// view (a GtkBin the application fills) that doubles as the plug-in registry.
//
// When the view is realised it reads the engine switches, loads the native sides and the
// application library, and, from the main loop's next turn, calls the application's entry point.
// It then lays out and draws the application's root once, offscreen, at the window's size and emits
// "first-frame" exactly once; the runner shows the window from that signal.
#pragma once

#include <gtk/gtk.h>

#include "tessaron/engine/plugin_registrar.h"

G_BEGIN_DECLS

#define TESSARON_TYPE_ENGINE_PROJECT (tessaron_engine_project_get_type())
G_DECLARE_FINAL_TYPE(TessaronEngineProject, tessaron_engine_project, TESSARON, ENGINE_PROJECT, GObject)

// A project with default settings: no arguments, the application library at
// <executable's directory>/lib/libtessaron_app.so (or $TESSARON_APP_LIBRARY when set).
TessaronEngineProject* tessaron_engine_project_new(void);
// Copies args (a NULL-terminated vector; NULL counts as empty).
void tessaron_engine_project_set_entrypoint_arguments(TessaronEngineProject* project, char** args);
// The arguments as set; never NULL. Owned by the project.
gchar** tessaron_engine_project_get_entrypoint_arguments(TessaronEngineProject* project);
const gchar* tessaron_engine_project_get_application_library_path(TessaronEngineProject* project);
void tessaron_engine_project_set_application_library_path(TessaronEngineProject* project, const gchar* path);
// Where the native sides of the program's own channels lie; a missing file is not an error.
const gchar* tessaron_engine_project_get_native_library_path(TessaronEngineProject* project);
void tessaron_engine_project_set_native_library_path(TessaronEngineProject* project, const gchar* path);

#define TESSARON_TYPE_ENGINE_VIEW (tessaron_engine_view_get_type())
G_DECLARE_FINAL_TYPE(TessaronEngineView, tessaron_engine_view, TESSARON, ENGINE_VIEW, GtkBin)

// A new view (floating reference, like every GtkWidget) holding a reference to the project.
TessaronEngineView* tessaron_engine_view_new(TessaronEngineProject* project);
void tessaron_engine_view_set_background_color(TessaronEngineView* view, const GdkRGBA* color);
// TRUE once "first-frame" has been emitted.
gboolean tessaron_engine_view_has_drawn_first_frame(TessaronEngineView* view);

// The view in its role as plug-in registry: a registrar for the named plug-in (a new reference).
TessaronPluginRegistrar* tessaron_engine_plugin_registry_get_registrar_for_plugin(TessaronEngineView* registry,
                                                                                  const gchar* name);

G_END_DECLS
