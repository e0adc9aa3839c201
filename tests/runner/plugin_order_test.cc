/*
 * Checks the order in which register_plugins calls the four plugin registration functions and the
 * order in which their registrars are released. The functions are defined here, so the linker
 * binds register_plugins to these recorders. Each one stores the registrar's name and view in
 * calls and attaches a weak reference, which adds to released when the registrar goes away. Both
 * lists belong to the whole process and are not cleared, so the single test relies on finding them
 * empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "my_application.h"
#include "plugins.h"
#include "tessaron/testing/xvfb.h"

namespace {

struct Call {
  std::string function;
  std::string registrarName;
  GtkWidget* view;
};
std::vector<Call> calls;
std::vector<std::string> released;

void record(const char* function, TessaronPluginRegistrar* registrar) {
  calls.push_back(
      {function, tessaron_plugin_registrar_get_name(registrar), tessaron_plugin_registrar_get_view(registrar)});
  // The callback receives the function's name as its data. That is a string literal, so the
  // pointer is still valid whenever the registrar is destroyed.
  g_object_weak_ref(
      G_OBJECT(registrar), [](gpointer name, GObject*) { released.push_back(static_cast<const char*>(name)); },
      const_cast<char*>(function));
}

}  // namespace

extern "C" {
// C linkage outside the unnamed namespace gives these functions the plain symbol names that
// register_plugins refers to.
void dynamic_color_plugin_register_with_registrar(TessaronPluginRegistrar* r) { record("dynamic_color", r); }
void file_selector_plugin_register_with_registrar(TessaronPluginRegistrar* r) { record("file_selector", r); }
void tessaron_webrtc_plugin_register_with_registrar(TessaronPluginRegistrar* r) { record("webrtc", r); }
void window_integration_plugin_register_with_registrar(TessaronPluginRegistrar* r) { record("window_integration", r); }
}

namespace {

class PluginOrderTest : public tessaron::testing::XvfbTest {};

TEST_F(PluginOrderTest, RegistersTheFourInOrderAndReleasesTheLastFirst) {
  TessaronEngineProject* project = tessaron_engine_project_new();
  TessaronEngineView* view = tessaron_engine_view_new(project);
  // A new widget starts with a floating reference; sinking it makes the test the owner, so the
  // view outlives register_plugins and is released by the unref at the end.
  g_object_ref_sink(view);

  register_plugins(view);

  // Fatal, because the loop below reads four entries.
  ASSERT_EQ(calls.size(), 4u);
  const char* functions[] = {"dynamic_color", "file_selector", "webrtc", "window_integration"};
  const char* names[] = {"DynamicColorPlugin", "FileSelectorPlugin", "TessaronWebRtcPlugin", "WindowIntegrationPlugin"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[i].function, functions[i]);
    EXPECT_EQ(calls[i].registrarName, names[i]);
    EXPECT_EQ(calls[i].view, GTK_WIDGET(view));
  }
  // Every registrar is released by the time register_plugins returns, the last one first.
  EXPECT_EQ(released, (std::vector<std::string>{"window_integration", "webrtc", "file_selector", "dynamic_color"}));

  g_object_unref(view);
  g_object_unref(project);
}

}  // namespace
