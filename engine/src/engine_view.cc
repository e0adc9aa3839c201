/*
 * A GTK container that loads the application library, lets its entry point fill the container and
 * lays the result out and draws it once ahead of time. Realizing the widget starts the loading, an
 * idle callback then runs the entry point, and "first-frame" is emitted at the end of that same
 * callback. A failure to load or start takes the same path, with a sentence in place of the
 * application's root, so whoever waits for the signal still gets it. The host given to the entry
 * point belongs to the view and lives until finalize.
 */
#include "tessaron/engine/engine_view.h"

#include <exception>
#include <string>

#include "loader.h"
#include "plugin_registrar_private.h"
#include "tessaron/engine/switches.h"
#include "tessaron/platform/log.h"

namespace {

constexpr const char* kLoadFailureText =
    "Tessaron could not start because its application library could not be loaded.";
constexpr const char* kStartFailureText = "Tessaron could not start because its application failed while starting.";

guint firstFrameSignal = 0;

}  // namespace

// GObject allocates this zero-filled and runs no C++ constructors, so pointers start null and
// flags FALSE, and the C++ objects are held by raw pointers that finalize deletes.
struct _TessaronEngineView {
  GtkBin parent_instance;
  TessaronEngineProject* project;
  GdkRGBA background;
  gboolean hasBackground;
  tessaron::engine::Host* host;
  // Stays null when loading failed; startApplication tells the two cases apart by it.
  tessaron::engine::EntryPoint entryPoint;
  std::string* loadError;
  gboolean loaded;
  gboolean firstFrameDrawn;
  // Id of the pending idle callback, 0 when there is none. The callback holds a bare pointer to
  // the view, so dispose must be able to cancel it.
  guint startSource;
};

G_DEFINE_TYPE(TessaronEngineView, tessaron_engine_view, GTK_TYPE_BIN)

static void showSentence(TessaronEngineView* self, const char* sentence) {
  // A GtkBin holds one child, so whatever the application had added before it failed has to go
  // first.
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(self))) gtk_container_remove(GTK_CONTAINER(self), child);
  GtkWidget* label = gtk_label_new(sentence);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_margin_start(label, 24);
  gtk_widget_set_margin_end(label, 24);
  // Readable on the black background.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "label { color: #ffffff; font-size: 16px; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context keeps its own reference.
  g_object_unref(css);
  gtk_widget_show(label);
  gtk_container_add(GTK_CONTAINER(self), label);
}

// The size the view will get inside its window when the window is shown.
static void targetSize(TessaronEngineView* self, int* width, int* height) {
  *width = 0;
  *height = 0;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(self));
  if (GTK_IS_WINDOW(toplevel)) {
    // A dimension without a default comes back as -1, which leads to the natural size below.
    gtk_window_get_default_size(GTK_WINDOW(toplevel), width, height);
    GtkWidget* titlebar = gtk_window_get_titlebar(GTK_WINDOW(toplevel));
    // The default size includes a custom title bar: 1280x720 with a bar of natural height 46 and
    // no border leaves 1280x674 for the view.
    if (titlebar && gtk_widget_get_visible(titlebar) && *width > 0 && *height > 0) {
      int minimum = 0;
      int natural = 0;
      gtk_widget_get_preferred_height_for_width(titlebar, *width, &minimum, &natural);
      *height -= natural;
    }
    int border = static_cast<int>(gtk_container_get_border_width(GTK_CONTAINER(toplevel)));
    *width -= 2 * border;
    *height -= 2 * border;
  }
  // Also reached when bar and borders use up the whole default size. Both dimensions are replaced
  // together, and neither ends below 1, so the surface made from them is never empty.
  if (*width <= 0 || *height <= 0) {
    GtkRequisition natural;
    gtk_widget_get_preferred_size(GTK_WIDGET(self), nullptr, &natural);
    *width = MAX(natural.width, 1);
    *height = MAX(natural.height, 1);
  }
}

// The window is not shown yet, so the application's root is laid out and drawn once in an offscreen
// window at the size it will have, then put back; only then is the window revealed.
static void drawFirstFrame(TessaronEngineView* self) {
  int width = 0;
  int height = 0;
  targetSize(self, &width, &height);
  GtkWidget* root = gtk_bin_get_child(GTK_BIN(self));
  if (root) {
    // Keeps the root alive while it has no parent; the container's reference may be the last one.
    g_object_ref(root);
    gtk_container_remove(GTK_CONTAINER(self), root);
    GtkWidget* offscreen = gtk_offscreen_window_new();
    gtk_widget_set_size_request(offscreen, width, height);
    gtk_container_add(GTK_CONTAINER(offscreen), root);
    gtk_widget_show(offscreen);
    // Lays the root out at once instead of at a later loop turn, so it has its allocation when it
    // is drawn below.
    gtk_container_check_resize(GTK_CONTAINER(offscreen));
    // The pixels are thrown away; what counts is that the root's draw handlers have run once at
    // this size.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    if (self->hasBackground) {
      gdk_cairo_set_source_rgba(cr, &self->background);
      cairo_paint(cr);
    }
    gtk_widget_draw(root, cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    // Must come before the destroy, which would otherwise destroy the root along with its window.
    gtk_container_remove(GTK_CONTAINER(offscreen), root);
    gtk_widget_destroy(offscreen);
    gtk_container_add(GTK_CONTAINER(self), root);
    g_object_unref(root);
  }
  // The view's own window has not laid it out yet, so the size is given directly; the
  // size_allocate handler passes it on to the root.
  GtkAllocation allocation{0, 0, width, height};
  gtk_widget_size_allocate(GTK_WIDGET(self), &allocation);
  // Set before the signal, so a handler that asks whether the frame was drawn gets TRUE.
  self->firstFrameDrawn = TRUE;
  tessaron::debugLog("first frame drawn at " + std::to_string(width) + "x" + std::to_string(height) + " after " +
                     std::to_string(g_get_monotonic_time()) + " us (monotonic)");
  g_signal_emit(self, firstFrameSignal, 0);
}

static gboolean startApplication(gpointer data) {
  auto* self = TESSARON_ENGINE_VIEW(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; dispose would
  // otherwise try to remove a source that no longer exists.
  self->startSource = 0;
  if (self->entryPoint) {
    // An exception must not unwind through GLib's C main loop, so everything is caught here.
    try {
      self->entryPoint(self->host);
    } catch (const std::exception& e) {
      g_warning("The application failed while starting: %s", e.what());
      showSentence(self, kStartFailureText);
    } catch (...) {
      g_warning("The application failed while starting.");
      showSentence(self, kStartFailureText);
    }
  } else {
    g_warning("Cannot load the application library: %s", self->loadError ? self->loadError->c_str() : "");
    showSentence(self, kLoadFailureText);
  }
  // A focusable container keeps the keyboard focus to itself (Tab never enters it): from here on the
  // controls of the root take it.
  gtk_widget_set_can_focus(GTK_WIDGET(self), FALSE);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(self));
  // Turning can-focus off does not take away focus the view already has, so the window's focus is
  // cleared explicitly.
  if (gtk_widget_has_focus(GTK_WIDGET(self)) && GTK_IS_WINDOW(toplevel))
    gtk_window_set_focus(GTK_WINDOW(toplevel), nullptr);
  drawFirstFrame(self);
  return G_SOURCE_REMOVE;
}

// Fills the host before the native sides are installed, since they receive it, and before the
// entry point can run.
static void loadEngine(TessaronEngineView* self) {
  self->loaded = TRUE;
  // Read once, before anything of the application runs.
  (void)tessaron::engine::EngineSwitches::shared();
  gchar** arguments = tessaron_engine_project_get_entrypoint_arguments(self->project);
  self->host->view = GTK_CONTAINER(self);
  self->host->arguments.clear();
  // The strings are copied into the host, and a null array counts as no arguments.
  for (gchar** a = arguments; a && *a; ++a) self->host->arguments.emplace_back(*a);
  self->host->channels = &tessaron::engine::ChannelRegistry::shared();
  self->host->textures = &tessaron::engine::TextureRegistry::shared();
  self->host->videoSinks = &tessaron::engine::VideoSinkRegistry::shared();
  tessaron::engine::installNativeSides(tessaron_engine_project_get_native_library_path(self->project), *self->host);
  try {
    self->entryPoint =
        tessaron::engine::loadEntryPoint(tessaron_engine_project_get_application_library_path(self->project));
  } catch (const std::exception& e) {
    // Only remembered here; the idle callback logs it and shows the sentence.
    self->loadError = new std::string(e.what());
  }
  // The entry point runs at the loop's next turn, once the runner has registered the plug-ins.
  self->startSource = g_idle_add_full(G_PRIORITY_HIGH_IDLE, startApplication, self, nullptr);
}

static void tessaron_engine_view_realize(GtkWidget* widget) {
  GTK_WIDGET_CLASS(tessaron_engine_view_parent_class)->realize(widget);
  auto* self = TESSARON_ENGINE_VIEW(widget);
  // A widget can be unrealized and realized again, for instance when it moves to another window;
  // the application is loaded the first time only.
  if (!self->loaded) loadEngine(self);
}

static gboolean tessaron_engine_view_draw(GtkWidget* widget, cairo_t* cr) {
  auto* self = TESSARON_ENGINE_VIEW(widget);
  // Painted before the parent class draws the child, so it lies beneath it. Without a colour
  // nothing is filled.
  if (self->hasBackground) {
    gdk_cairo_set_source_rgba(cr, &self->background);
    cairo_paint(cr);
  }
  return GTK_WIDGET_CLASS(tessaron_engine_view_parent_class)->draw(widget, cr);
}

static void tessaron_engine_view_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  // The view has no GdkWindow of its own to move, and its child shares the parent's coordinates,
  // so the same rectangle is passed on unchanged.
  gtk_widget_set_allocation(widget, allocation);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child && gtk_widget_get_visible(child)) gtk_widget_size_allocate(child, allocation);
}

// GObject may run dispose more than once, so each step leaves its field cleared.
static void tessaron_engine_view_dispose(GObject* object) {
  auto* self = TESSARON_ENGINE_VIEW(object);
  if (self->startSource) {
    g_source_remove(self->startSource);
    self->startSource = 0;
  }
  g_clear_object(&self->project);
  G_OBJECT_CLASS(tessaron_engine_view_parent_class)->dispose(object);
}

static void tessaron_engine_view_finalize(GObject* object) {
  auto* self = TESSARON_ENGINE_VIEW(object);
  // Deleted here rather than in dispose, so the host outlasts the teardown of the child widgets.
  delete self->host;
  delete self->loadError;
  G_OBJECT_CLASS(tessaron_engine_view_parent_class)->finalize(object);
}

static void tessaron_engine_view_class_init(TessaronEngineViewClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = tessaron_engine_view_dispose;
  G_OBJECT_CLASS(klass)->finalize = tessaron_engine_view_finalize;
  GTK_WIDGET_CLASS(klass)->realize = tessaron_engine_view_realize;
  GTK_WIDGET_CLASS(klass)->draw = tessaron_engine_view_draw;
  GTK_WIDGET_CLASS(klass)->size_allocate = tessaron_engine_view_size_allocate;
  firstFrameSignal = g_signal_new("first-frame", TESSARON_TYPE_ENGINE_VIEW, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                                  nullptr, G_TYPE_NONE, 0);
}

static void tessaron_engine_view_init(TessaronEngineView* self) {
  gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
  // Lets the view hold the keyboard focus until the application has started; startApplication
  // turns this off.
  gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
  self->host = new tessaron::engine::Host();
}

TessaronEngineView* tessaron_engine_view_new(TessaronEngineProject* project) {
  g_return_val_if_fail(TESSARON_IS_ENGINE_PROJECT(project), nullptr);
  auto* self = TESSARON_ENGINE_VIEW(g_object_new(TESSARON_TYPE_ENGINE_VIEW, nullptr));
  // The view keeps its own reference until dispose. It must be set before the widget is realized,
  // because loading reads the paths and arguments from it.
  self->project = TESSARON_ENGINE_PROJECT(g_object_ref(project));
  return self;
}

void tessaron_engine_view_set_background_color(TessaronEngineView* view, const GdkRGBA* color) {
  g_return_if_fail(TESSARON_IS_ENGINE_VIEW(view) && color);
  // Copied, so the caller's colour need not outlive the call.
  view->background = *color;
  view->hasBackground = TRUE;
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

gboolean tessaron_engine_view_has_drawn_first_frame(TessaronEngineView* view) {
  g_return_val_if_fail(TESSARON_IS_ENGINE_VIEW(view), FALSE);
  return view->firstFrameDrawn;
}

TessaronPluginRegistrar* tessaron_engine_plugin_registry_get_registrar_for_plugin(TessaronEngineView* registry,
                                                                                  const gchar* name) {
  g_return_val_if_fail(TESSARON_IS_ENGINE_VIEW(registry) && name, nullptr);
  // The view itself serves as the registry: each call makes a new registrar, and repeated names
  // are not checked.
  return tessaron_plugin_registrar_new(name, GTK_WIDGET(registry));
}
