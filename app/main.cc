#include <gio/gio.h>
#include <gtk/gtk.h>

#include "app.h"
#include "presentation/views/widgets.h"
#include "tessaron/engine/host.h"
#include "tessaron/platform/deep_link_service.h"

// The entry point: the root view fills the engine view and lives as long as it.
extern "C" void tessaron_app_main(tessaron::engine::Host* host) {
  auto& links = tessaron::DeepLinkService::shared();
  links.setArguments(host->arguments);
  // A start that was opened with a link while another instance runs hands the link over and ends,
  // so the link opens in the window that is already there.
  if (auto initial = links.getInitialLink().get(); initial && tessaron::DeepLinkService::handOff(*initial)) {
    if (GApplication* application = g_application_get_default()) g_application_quit(application);
    return;
  }
  links.listenForHandOffs();

  tessaron::ensureGtkmm();
  auto* state = tessaron::TessaronApp::createState().release();
  state->start();
  gtk_container_add(host->view, GTK_WIDGET(state->view().gobj()));
  g_signal_connect(host->view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* root = static_cast<tessaron::TessaronAppState*>(data);
                     root->dispose();
                     delete root;
                   }),
                   state);
}
