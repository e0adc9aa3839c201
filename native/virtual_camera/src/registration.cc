#include <gst/gst.h>

#include "tessaron/engine/native_side.h"
#include "tessaron/virtual_camera/virtual_camera_side.h"

namespace {

const tessaron::engine::NativeSideRegistration registration("virtual_camera", [](tessaron::engine::Host& host) {
  gst_init(nullptr, nullptr);
  auto& registry = host.channels ? *host.channels : tessaron::engine::ChannelRegistry::shared();
  // Lives as long as the program: the channel may be called until the very end.
  static tessaron::virtual_camera::VirtualCameraSide side(registry);
  side.install();
});

}  // namespace
