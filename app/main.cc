#include <gtk/gtk.h>

#include "tessaron/engine/host.h"

// The first root: the view filled in black, so the window appears on its first frame.
extern "C" void tessaron_app_main(tessaron::engine::Host* host) {
  GtkWidget* root = gtk_drawing_area_new();
  g_signal_connect(root, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgb(cr, 0, 0, 0);
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   nullptr);
  gtk_widget_show(root);
  gtk_container_add(host->view, root);
}
