/*
 * Turns a command line into either a printed answer or a running window. The command-line handler
 * prints requested information and ends there, or keeps the arguments, registers the application
 * and activates it. Activation builds the window hidden, hands the kept arguments to the engine
 * project, places the view in the window and registers the plug-ins. The window appears only when
 * the view reports its first frame.
 */
#include "my_application.h"

#include <gdk/gdkx.h>

#include <cstdio>

#include "information_options.h"
#include "plugins.h"
#include "title_style.h"

struct _MyApplication {
  // Must stay the first member, since GObject casts between the instance and its parent type by
  // address.
  GtkApplication parent_instance;
  // An owned, NULL-terminated copy without the program name: for "tessaron-desktop LINK" it holds
  // LINK and then NULL.
  char** entrypoint_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

static void first_frame_cb(MyApplication*, TessaronEngineView* view) {
  gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

void register_plugins(TessaronEngineView* registry) {
  g_autoptr(TessaronPluginRegistrar) dynamic_color_registrar =
      tessaron_engine_plugin_registry_get_registrar_for_plugin(registry, "DynamicColorPlugin");
  dynamic_color_plugin_register_with_registrar(dynamic_color_registrar);
  g_autoptr(TessaronPluginRegistrar) file_selector_registrar =
      tessaron_engine_plugin_registry_get_registrar_for_plugin(registry, "FileSelectorPlugin");
  file_selector_plugin_register_with_registrar(file_selector_registrar);
  g_autoptr(TessaronPluginRegistrar) webrtc_registrar =
      tessaron_engine_plugin_registry_get_registrar_for_plugin(registry, "TessaronWebRtcPlugin");
  tessaron_webrtc_plugin_register_with_registrar(webrtc_registrar);
  g_autoptr(TessaronPluginRegistrar) window_integration_registrar =
      tessaron_engine_plugin_registry_get_registrar_for_plugin(registry, "WindowIntegrationPlugin");
  // Looks up the toplevel of the view, so the view must already be inside the window.
  window_integration_plugin_register_with_registrar(window_integration_registrar);
  // g_autoptr releases in reverse order of declaration: the last registrar first.
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  // These values also stand when GDK has no X11 support or runs on Wayland, and they lead to the
  // header bar.
  bool is_x11 = false;
  const char* wm_name = nullptr;
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    is_x11 = true;
    wm_name = gdk_x11_screen_get_window_manager_name(screen);
  }
#endif
  if (tessaron::runner::chooseTitleStyle(is_x11, wm_name) == tessaron::runner::TitleStyle::kHeaderBar) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    // The window is later shown with gtk_widget_show, which does not show children, so the header
    // bar and the view are each shown here.
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, "Tessaron");
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, "Tessaron");
  }

  gtk_window_set_default_size(window, 1280, 720);

  g_autoptr(TessaronEngineProject) project = tessaron_engine_project_new();
  tessaron_engine_project_set_entrypoint_arguments(project, self->entrypoint_arguments);

  TessaronEngineView* view = tessaron_engine_view_new(project);
  GdkRGBA background_color;
  gdk_rgba_parse(&background_color, "#000000");
  tessaron_engine_view_set_background_color(view, &background_color);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // Swapped, so the callback receives self first and the view second.
  g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
  // Realizing a child realizes its toplevel too, without showing it. The window integration can
  // then read the state of a GdkWindow while registering.
  gtk_widget_realize(GTK_WIDGET(view));

  register_plugins(view);

  gtk_widget_grab_focus(GTK_WIDGET(view));
  // The runner's own reference to the project goes as it leaves scope.
}

// A full or closed standard output fails the command rather than passing in silence.
static int print_information(const std::string& text) {
  // fputs may only fill the buffer, so an error such as a full disk can first show up in fflush.
  if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) == EOF) {
    g_printerr("tessaron-desktop: cannot write to standard output\n");
    return 1;
  }
  return 0;
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments, int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  // Answered before registration, which is where GTK would need a display.
  if (auto text = tessaron::runner::requestedInformation(*arguments + 1)) {
    *exit_status = print_information(*text);
    // TRUE means the command line is dealt with. No window holds the application, so
    // g_application_run returns the status at once.
    return TRUE;
  }
  // Strip out the first argument as it is the binary name.
  self->entrypoint_arguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = nullptr;
  // Registration runs the startup handler, so it must succeed before a window can be made.
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }

  g_application_activate(application);
  *exit_status = 0;
  // The main loop follows in g_application_run and goes on while the application has a window.
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  // GApplication requires startup and shutdown to chain up; GTK initializes itself in the parent's
  // startup.
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  // Dispose can run more than once; clearing the pointer makes a second run harmless.
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

// GObject fills new instances with zeros, so the arguments start as NULL.
static void my_application_init(MyApplication*) {}

MyApplication* my_application_new() {
  // GTK derives the window's class or Wayland application id from this name, by which desktops
  // match a window to its desktop entry. It has to be set before GTK starts.
  g_set_prgname("com.vantrelo.tessaron");
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", "com.vantrelo.tessaron", "flags",
                                     G_APPLICATION_NON_UNIQUE, nullptr));
}

// The array stays owned by the application, so callers must not free it.
gchar** my_application_get_entrypoint_arguments(MyApplication* self) { return self->entrypoint_arguments; }
