/*
 * Ties one GTK window to the application's fullscreen and wake lock state. Registration finds the
 * window and attaches it to the shared instance, which from then on learns of changes through two
 * signals. The wish for a wake lock is kept apart from the inhibit granted by the session, so it
 * outlives a window and is applied again to the next one. State is updated before listeners are
 * notified, so they read the new values.
 */
#include "tessaron/plugins/window_integration.h"

namespace tessaron::plugins {

namespace {
constexpr const char* kWakeLockReason = "Tessaron is showing live video";
}

WindowIntegration& WindowIntegration::shared() {
  // Never deleted, so the pointer handed to the signal handlers stays valid even while the process
  // exits.
  static WindowIntegration* instance = new WindowIntegration();  // lives as long as the process
  return *instance;
}

void WindowIntegration::attach(GtkWindow* window) {
  if (window == window_) return;
  // Must come before the new window is stored, because it disconnects the handlers from the old
  // one.
  detach();
  window_ = window;
  if (window_) {
    stateHandler_ = g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
    destroyHandler_ = g_signal_connect(window_, "destroy", G_CALLBACK(onWindowDestroyed), this);
    // An unrealized window has no GdkWindow yet and counts as not fullscreen; the signal reports
    // later changes.
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
    fullscreen_ = gdkWindow && (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_FULLSCREEN);
  }
  // Applies a lock asked for before there was a window: the wish was stored with cookie 0, and the
  // inhibit is requested here.
  updateInhibit();
  changes_.notifyListeners();
}

void WindowIntegration::detach() {
  if (!window_) return;
  if (inhibitCookie_ != 0 && inhibitApplication_) gtk_application_uninhibit(inhibitApplication_, inhibitCookie_);
  inhibitCookie_ = 0;
  g_clear_object(&inhibitApplication_);
  // The window is still valid here, also when called from its "destroy" handler, and GObject lets
  // a running handler be disconnected.
  g_signal_handler_disconnect(window_, stateHandler_);
  g_signal_handler_disconnect(window_, destroyHandler_);
  stateHandler_ = 0;
  destroyHandler_ = 0;
  window_ = nullptr;
  fullscreen_ = false;
}

void WindowIntegration::onWindowDestroyed(GtkWidget*, gpointer data) {
  // The inhibit belongs to the window: it goes with it, while the wish to hold the lock stays.
  auto* self = static_cast<WindowIntegration*>(data);
  self->detach();
  self->changes_.notifyListeners();
}

gboolean WindowIntegration::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<WindowIntegration*>(data);
  bool fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // The signal also fires for changes such as maximizing or focus, which must not wake the
  // listeners.
  if (fullscreen != self->fullscreen_) {
    self->fullscreen_ = fullscreen;
    self->changes_.notifyListeners();
  }
  // FALSE lets other handlers of the event run.
  return FALSE;
}

void WindowIntegration::setFullscreen(bool fullscreen) {
  // Without a window the request is dropped, unlike the wake lock, whose wish is remembered.
  if (!window_) return;
  if (fullscreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
}

void WindowIntegration::setWakeLock(bool held) {
  if (held == wakeLockHeld_) return;
  wakeLockHeld_ = held;
  updateInhibit();
  changes_.notifyListeners();
}

void WindowIntegration::updateInhibit() {
  if (wakeLockHeld_ && inhibitCookie_ == 0 && window_) {
    GtkApplication* application = gtk_window_get_application(window_);
    if (!application) return;
    inhibitCookie_ = gtk_application_inhibit(
        application, window_,
        static_cast<GtkApplicationInhibitFlags>(GTK_APPLICATION_INHIBIT_IDLE | GTK_APPLICATION_INHIBIT_SUSPEND),
        kWakeLockReason);
    // GTK returns cookie 0 on failure. The reference keeps the application alive until the inhibit
    // is released with the same cookie.
    if (inhibitCookie_ != 0) inhibitApplication_ = GTK_APPLICATION(g_object_ref(application));
  } else if (!wakeLockHeld_ && inhibitCookie_ != 0) {
    gtk_application_uninhibit(inhibitApplication_, inhibitCookie_);
    inhibitCookie_ = 0;
    g_clear_object(&inhibitApplication_);
  }
}

}  // namespace tessaron::plugins

void window_integration_plugin_register_with_registrar(TessaronPluginRegistrar* registrar) {
  GtkWidget* view = tessaron_plugin_registrar_get_view(registrar);
  // An unparented widget is its own toplevel, hence the type check below; a failed check attaches
  // null, which drops a window followed earlier.
  GtkWidget* toplevel = view ? gtk_widget_get_toplevel(view) : nullptr;
  tessaron::plugins::WindowIntegration::shared().attach(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
}
