// The GTK application of tessaron-desktop.
#pragma once

#include <gtk/gtk.h>

#include "tessaron/engine/engine_view.h"

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

MyApplication* my_application_new(void);

// The arguments kept by the command-line handler (NULL before it ran and after dispose).
gchar** my_application_get_entrypoint_arguments(MyApplication* self);

// Registers the four plug-ins with the view as registry.
void register_plugins(TessaronEngineView* registry);

G_END_DECLS
