/*
 * A minimal application library that records how the engine started it and draws one plain colour.
 * The engine calls tessaron_app_main, which copies the host's details into the recorder and adds a
 * drawing area to the host's view. The draw handler then counts frames there, and the tests read
 * the same recorder through the exported getter.
 */
#include "recorder_app.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tessaron/engine/host.h"
#include "tessaron/engine/switches.h"

// C linkage keeps the name unmangled so that dlsym can find it.
extern "C" TessaronTestRecorder* tessaron_test_recorder(void) {
  static TessaronTestRecorder recorder;
  return &recorder;
}

extern "C" void tessaron_app_main(tessaron::engine::Host* host) {
  TessaronTestRecorder* r = tessaron_test_recorder();
  r->entryCalls++;
  r->arguments = host->arguments;
  r->channelsGiven = host->channels != nullptr;
  r->texturesGiven = host->textures != nullptr;
  if (const char* file = std::getenv("TESSARON_TEST_RECORD_FILE")) {
    const auto& switches = tessaron::engine::EngineSwitches::shared();
    std::ofstream out(file);
    const char* count = std::getenv("TESSARON_ENGINE_SWITCHES");
    out << "switches=" << (count ? count : "") << "\n";
    out << "gpu-video-renderer-off=" << switches.has(tessaron::engine::kDisableGpuVideoRendererSwitch) << "\n";
    out << "argc=" << host->arguments.size() << "\n";
    for (const auto& a : host->arguments) out << a << "\n";
  }
  // Thrown after recording but before a root exists, so the view has no content from the
  // application.
  if (std::getenv("TESSARON_TEST_APP_THROW")) throw std::runtime_error("refusing to start");

  GtkWidget* root = gtk_drawing_area_new();
  g_signal_connect(root, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer) -> gboolean {
                     TessaronTestRecorder* rec = tessaron_test_recorder();
                     // The old count is compared, so only the first draw stores its size.
                     if (rec->rootDraws++ == 0) {
                       rec->firstDrawWidth = gtk_widget_get_allocated_width(widget);
                       rec->firstDrawHeight = gtk_widget_get_allocated_height(widget);
                     }
                     // Splits 0xRRGGBB into bytes and scales them to cairo's 0 to 1: 0x80 gives
                     // 128 / 255, about 0.5.
                     cairo_set_source_rgb(cr, ((kRecorderRootColor >> 16) & 0xFF) / 255.0,
                                          ((kRecorderRootColor >> 8) & 0xFF) / 255.0,
                                          (kRecorderRootColor & 0xFF) / 255.0);
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   nullptr);
  gtk_widget_show(root);
  gtk_container_add(host->view, root);
  r->root = root;
}
