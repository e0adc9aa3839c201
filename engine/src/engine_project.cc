/*
 * Carries the start settings of an engine view: the arguments for the application's entry point
 * and the paths of the two libraries to load. Creation fills in defaults, the setters replace them
 * with copies, and the getters lend out the project's own memory. The view reads the settings
 * once, when it is first realized, so a later change does not reach it.
 */
#include "loader.h"
#include "tessaron/engine/engine_view.h"

struct _TessaronEngineProject {
  GObject parent_instance;
  // Ends with a NULL entry and is not NULL itself, because init and the setter both store an empty
  // array when there are no arguments.
  gchar** arguments;
  gchar* applicationLibrary;
  gchar* nativeLibrary;
};

G_DEFINE_TYPE(TessaronEngineProject, tessaron_engine_project, G_TYPE_OBJECT)

static void tessaron_engine_project_finalize(GObject* object) {
  auto* self = TESSARON_ENGINE_PROJECT(object);
  g_strfreev(self->arguments);
  g_free(self->applicationLibrary);
  g_free(self->nativeLibrary);
  G_OBJECT_CLASS(tessaron_engine_project_parent_class)->finalize(object);
}

static void tessaron_engine_project_class_init(TessaronEngineProjectClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = tessaron_engine_project_finalize;
}

static void tessaron_engine_project_init(TessaronEngineProject* self) {
  self->arguments = g_new0(gchar*, 1);
  // The environment variable is read here, so it must be set before the project is created.
  self->applicationLibrary =
      g_strdup(tessaron::engine::bundledLibraryPath("libtessaron_app.so", "TESSARON_APP_LIBRARY").c_str());
  self->nativeLibrary =
      g_strdup(tessaron::engine::bundledLibraryPath("libtessaron_native.so", "TESSARON_NATIVE_LIBRARY").c_str());
}

TessaronEngineProject* tessaron_engine_project_new(void) {
  return TESSARON_ENGINE_PROJECT(g_object_new(TESSARON_TYPE_ENGINE_PROJECT, nullptr));
}

void tessaron_engine_project_set_entrypoint_arguments(TessaronEngineProject* project, char** args) {
  g_return_if_fail(TESSARON_IS_ENGINE_PROJECT(project));
  // Copied before the old array is freed, so a caller may pass back the array it got from the
  // getter.
  gchar** copy = args ? g_strdupv(args) : g_new0(gchar*, 1);
  g_strfreev(project->arguments);
  project->arguments = copy;
}

// The array still belongs to the project and is valid until the next set call or the project's
// end.
gchar** tessaron_engine_project_get_entrypoint_arguments(TessaronEngineProject* project) {
  g_return_val_if_fail(TESSARON_IS_ENGINE_PROJECT(project), nullptr);
  return project->arguments;
}

const gchar* tessaron_engine_project_get_application_library_path(TessaronEngineProject* project) {
  g_return_val_if_fail(TESSARON_IS_ENGINE_PROJECT(project), nullptr);
  return project->applicationLibrary;
}

void tessaron_engine_project_set_application_library_path(TessaronEngineProject* project, const gchar* path) {
  g_return_if_fail(TESSARON_IS_ENGINE_PROJECT(project));
  g_free(project->applicationLibrary);
  project->applicationLibrary = g_strdup(path);
}

const gchar* tessaron_engine_project_get_native_library_path(TessaronEngineProject* project) {
  g_return_val_if_fail(TESSARON_IS_ENGINE_PROJECT(project), nullptr);
  return project->nativeLibrary;
}

void tessaron_engine_project_set_native_library_path(TessaronEngineProject* project, const gchar* path) {
  g_return_if_fail(TESSARON_IS_ENGINE_PROJECT(project));
  g_free(project->nativeLibrary);
  project->nativeLibrary = g_strdup(path);
}
