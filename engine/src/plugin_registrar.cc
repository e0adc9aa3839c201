/*
 * Gives a plug-in its name and its view without keeping that view alive. Creation copies the name
 * and registers the view field as a weak pointer, which GObject sets to NULL when the view goes;
 * dispose withdraws the registration. Users should therefore ask for the view when they need it
 * and expect NULL.
 */
#include "plugin_registrar_private.h"

struct _TessaronPluginRegistrar {
  GObject parent_instance;
  gchar* name;
  GtkWidget* view;  // weak
};

G_DEFINE_TYPE(TessaronPluginRegistrar, tessaron_plugin_registrar, G_TYPE_OBJECT)

static void tessaron_plugin_registrar_dispose(GObject* object) {
  auto* self = TESSARON_PLUGIN_REGISTRAR(object);
  if (self->view) {
    // Without this, GObject would later write NULL into the memory of a freed registrar.
    g_object_remove_weak_pointer(G_OBJECT(self->view), reinterpret_cast<gpointer*>(&self->view));
    self->view = nullptr;
  }
  G_OBJECT_CLASS(tessaron_plugin_registrar_parent_class)->dispose(object);
}

static void tessaron_plugin_registrar_finalize(GObject* object) {
  g_free(TESSARON_PLUGIN_REGISTRAR(object)->name);
  G_OBJECT_CLASS(tessaron_plugin_registrar_parent_class)->finalize(object);
}

static void tessaron_plugin_registrar_class_init(TessaronPluginRegistrarClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = tessaron_plugin_registrar_dispose;
  G_OBJECT_CLASS(klass)->finalize = tessaron_plugin_registrar_finalize;
}

static void tessaron_plugin_registrar_init(TessaronPluginRegistrar*) {}

TessaronPluginRegistrar* tessaron_plugin_registrar_new(const gchar* name, GtkWidget* view) {
  auto* self = TESSARON_PLUGIN_REGISTRAR(g_object_new(TESSARON_TYPE_PLUGIN_REGISTRAR, nullptr));
  self->name = g_strdup(name);
  self->view = view;
  // The registration is tied to the address of this field, so dispose must pass the same address
  // to remove it.
  if (view) g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&self->view));
  return self;
}

const gchar* tessaron_plugin_registrar_get_name(TessaronPluginRegistrar* registrar) {
  g_return_val_if_fail(TESSARON_IS_PLUGIN_REGISTRAR(registrar), nullptr);
  return registrar->name;
}

// Adds no reference; a caller that keeps the view must take its own.
GtkWidget* tessaron_plugin_registrar_get_view(TessaronPluginRegistrar* registrar) {
  g_return_val_if_fail(TESSARON_IS_PLUGIN_REGISTRAR(registrar), nullptr);
  return registrar->view;
}
