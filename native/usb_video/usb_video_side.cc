#include "tessaron/engine/host.h"
#include "tessaron/engine/native_side.h"
#include "tessaron/native/usb_video_receiver.h"

namespace tessaron::usbvideo {
namespace {

// The receiver lives as long as the process: it is never destroyed at exit, where GStreamer and the
// registries may already be gone.
UsbVideoReceiver* receiver = nullptr;

const engine::NativeSideRegistration registration("usb_video", [](engine::Host& host) {
  if (!receiver) {
    receiver = new UsbVideoReceiver(host.channels ? *host.channels : engine::ChannelRegistry::shared(),
                                    host.textures ? *host.textures : engine::TextureRegistry::shared());
  }
  receiver->install();
});

}  // namespace
}  // namespace tessaron::usbvideo
