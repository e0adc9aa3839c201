#include <glib.h>

#include "my_application.h"
#include "plugins.h"
// The plug-ins' own declarations, so a signature that drifts from plugins.h fails to compile.
#include "tessaron/engine/switches.h"
#include "tessaron/plugins/dynamic_color.h"
#include "tessaron/plugins/file_selector.h"
#include "tessaron/plugins/window_integration.h"
#include "tessaron/webrtc/webrtc_plugin.h"

int main(int argc, char** argv) {
  // Read by the engine when it starts: draw video with the older (software) back end.
  g_setenv("TESSARON_ENGINE_SWITCHES", "1", TRUE);
  g_setenv("TESSARON_ENGINE_SWITCH_1", tessaron::engine::kDisableGpuVideoRendererSwitch, TRUE);
  // Nothing then draws with OpenGL, yet GDK would still probe GLX when it opens the display and so
  // load the GL driver into the process (Mesa with LLVM: about 50 MiB resident in each of camera
  // and receiver). A GDK_GL the user set is kept.
  g_setenv("GDK_GL", "disable", FALSE);
  g_autoptr(MyApplication) app = my_application_new();
  return g_application_run(G_APPLICATION(app), argc, argv);
}
