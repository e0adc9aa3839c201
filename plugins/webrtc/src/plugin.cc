#include <gst/gst.h>
#include <malloc.h>

#include <mutex>

#include "tessaron/webrtc/webrtc_plugin.h"

namespace tessaron::webrtc {

void ensureMediaEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each streaming thread may get a malloc arena of its own (glibc allows eight per core); memory a
    // session freed stayed spread over them, and the resident size crept up pairing after pairing.
    mallopt(M_ARENA_MAX, 4);
    gst_init(nullptr, nullptr);
  });
}

}  // namespace tessaron::webrtc

void tessaron_webrtc_plugin_register_with_registrar(TessaronPluginRegistrar* registrar) {
  // The engine's facilities are process-wide; the registrar only marks that the view uses them.
  (void)registrar;
  tessaron::webrtc::ensureMediaEngine();
}
