// The program's GTK window for the application's platform facilities: the window itself,
// fullscreen, and a wake lock (an idle and suspend inhibit while held).
#pragma once

#include <gtk/gtk.h>

#include "tessaron/engine/plugin_registrar.h"
#include "tessaron/platform/change_notifier.h"

G_BEGIN_DECLS
void window_integration_plugin_register_with_registrar(TessaronPluginRegistrar* registrar);
G_END_DECLS

namespace tessaron::plugins {

class WindowIntegration {
 public:
  static WindowIntegration& shared();

  // The program's window; null before registration and once the window is gone.
  GtkWindow* window() const { return window_; }
  bool isFullscreen() const { return fullscreen_; }
  // Asks the window manager; isFullscreen() follows when the window's state changes.
  void setFullscreen(bool fullscreen);

  // While held, the session neither goes idle (screen blanking) nor suspends. Held or not is what
  // was asked; isInhibiting() says whether the session accepted the inhibit.
  void setWakeLock(bool held);
  bool wakeLockHeld() const { return wakeLockHeld_; }
  bool isInhibiting() const { return inhibitCookie_ != 0; }

  // Notifies when the window, its fullscreen state or the wake lock changes.
  ChangeNotifier& changes() { return changes_; }

  // Follows this window (used by registration, and by tests).
  void attach(GtkWindow* window);

 private:
  void detach();
  void updateInhibit();
  static gboolean onWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static void onWindowDestroyed(GtkWidget* window, gpointer self);

  GtkWindow* window_ = nullptr;
  gulong stateHandler_ = 0;
  gulong destroyHandler_ = 0;
  bool fullscreen_ = false;
  bool wakeLockHeld_ = false;
  guint inhibitCookie_ = 0;
  GtkApplication* inhibitApplication_ = nullptr;
  ChangeNotifier changes_;
};

}  // namespace tessaron::plugins
