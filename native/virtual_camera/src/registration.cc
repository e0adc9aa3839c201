#include <gst/gst.h>

#include "tessaron/engine/host.h"
#include "tessaron/engine/native_side.h"
#include "tessaron/virtual_camera/virtual_camera_side.h"

namespace {

const tessaron::engine::NativeSideRegistration registration("virtual_camera", [](tessaron::engine::Host& host) {
  gst_init(nullptr, nullptr);
  auto& registry = host.channels ? *host.channels : tessaron::engine::ChannelRegistry::shared();
  // Kept to the end of the process on purpose: the camera is fed until the program exits, and the
  // system closes the device and the PipeWire connection then. A new engine with another registry
  // gets a side of its own.
  static tessaron::virtual_camera::VirtualCameraSide* side = nullptr;
  static tessaron::engine::ChannelRegistry* installedOn = nullptr;
  if (side && installedOn == &registry) return;
  delete side;
  auto& sinks = host.videoSinks ? *host.videoSinks : tessaron::engine::VideoSinkRegistry::shared();
  side = new tessaron::virtual_camera::VirtualCameraSide(registry, {}, sinks);
  installedOn = &registry;
  side->install();
});

}  // namespace
