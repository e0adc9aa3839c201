#include "tessaron/plugins/window_integration.h"

namespace tessaron::plugins {

namespace {
constexpr const char* kWakeLockReason = "Tessaron is showing live video";
}

WindowIntegration& WindowIntegration::shared() {
  static WindowIntegration* instance = new WindowIntegration();  // lives as long as the process
  return *instance;
}

void WindowIntegration::attach(GtkWindow* window) {
  if (window == window_) return;
  detach();
  window_ = window;
  if (window_) {
    g_object_weak_ref(G_OBJECT(window_), onWindowGone, this);
    stateHandler_ = g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
    fullscreen_ = gdkWindow && (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_FULLSCREEN);
  }
  updateInhibit();
  changes_.notifyListeners();
}

void WindowIntegration::detach() {
  if (!window_) return;
  if (inhibitCookie_ != 0 && inhibitApplication_) gtk_application_uninhibit(inhibitApplication_, inhibitCookie_);
  inhibitCookie_ = 0;
  g_clear_object(&inhibitApplication_);
  g_signal_handler_disconnect(window_, stateHandler_);
  g_object_weak_unref(G_OBJECT(window_), onWindowGone, this);
  window_ = nullptr;
  fullscreen_ = false;
}

void WindowIntegration::onWindowGone(gpointer data, GObject*) {
  auto* self = static_cast<WindowIntegration*>(data);
  // The window is being finalised: its handlers are gone with it.
  if (self->inhibitCookie_ != 0 && self->inhibitApplication_) {
    gtk_application_uninhibit(self->inhibitApplication_, self->inhibitCookie_);
  }
  self->inhibitCookie_ = 0;
  g_clear_object(&self->inhibitApplication_);
  self->window_ = nullptr;
  self->stateHandler_ = 0;
  self->fullscreen_ = false;
  self->changes_.notifyListeners();
}

gboolean WindowIntegration::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<WindowIntegration*>(data);
  bool fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (fullscreen != self->fullscreen_) {
    self->fullscreen_ = fullscreen;
    self->changes_.notifyListeners();
  }
  return FALSE;
}

void WindowIntegration::setFullscreen(bool fullscreen) {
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
        application, window_, static_cast<GtkApplicationInhibitFlags>(GTK_APPLICATION_INHIBIT_IDLE | GTK_APPLICATION_INHIBIT_SUSPEND),
        kWakeLockReason);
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
  GtkWidget* toplevel = view ? gtk_widget_get_toplevel(view) : nullptr;
  tessaron::plugins::WindowIntegration::shared().attach(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
}
