// A camera-role session controller in a process of its own, for tests that kill the camera:
//
//   camera_peer <pairing link> <preference directory>
//
// Real signalling and WebRTC services, the engine's test-pattern camera (up to 1280x720 at 30), and
// the harness's fakes for the rest. It joins the receiver of the link, prints each status it passes
// through, and runs until it is killed. It exits with 1 when the session fails or ends.
#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "fake_services.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/media_devices.h"

using namespace tessaron;
using namespace tessaron::testing;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <pairing link> <preference directory>\n", argv[0]);
    return 2;
  }
  // The renderers need GTK: the test's display when there is one, else a private one.
  if (g_getenv("DISPLAY")) {
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "camera peer: cannot open the display\n");
      return 1;
    }
  } else {
    ensureXvfb();
  }
  webrtc::MediaDevices::useFakeDevices(true, webrtc::FakeCameraMode{1280, 720, 30});

  ControllerHarness side(argv[2]);
  side.useRealMedia = true;
  SessionController& camera = side.readyController();
  await(camera.setSendVideoEnabled(true));

  bool ended = false;
  bool started = false;
  std::string last;
  ListenerSubscription statuses(camera, [&] {
    const LinkStatus& status = camera.status();
    if (status.message == last) return;
    last = status.message;
    std::printf("camera peer: %s%s%s\n", status.message.c_str(), status.errorCode ? " / " : "",
                status.errorCode.value_or("").c_str());
    std::fflush(stdout);
    // The start passes through idle first (its stop); idle after that means the session ended.
    if (status.phase != LinkPhase::idle) started = true;
    if (status.phase == LinkPhase::failed || (started && status.phase == LinkPhase::idle)) ended = true;
  });
  camera.startSender(PairingInfo::parse(argv[1])).ignore();
  while (!ended) g_main_context_iteration(nullptr, TRUE);
  return 1;
}
