// A camera-role session controller in a process of its own, for tests that kill the camera:
//
//   camera_peer <pairing link> <preference directory> [<width>x<height>]
//
// Real signalling and WebRTC services, the engine's test-pattern camera (up to 1280x720 at 30, or
// the size given), and the harness's fakes for the rest. It joins the receiver of the link, prints
// each status it passes through with the time on the monotonic clock ("camera peer [<µs>]: ..."),
// and runs until it is killed. A failed session stays as the camera screen keeps it (its socket open
// until the user leaves); it exits with 1 when the session ends.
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
  int width = 1280;
  int height = 720;
  if ((argc != 3 && argc != 4) || (argc == 4 && std::sscanf(argv[3], "%dx%d", &width, &height) != 2)) {
    std::fprintf(stderr, "usage: %s <pairing link> <preference directory> [<width>x<height>]\n", argv[0]);
    return 2;
  }
  // The renderers need GTK: the test's display when it can be opened, else a private one (a busy
  // machine's test display has been seen to refuse a phone now and then).
  if (!g_getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) {
    if (g_getenv("DISPLAY")) std::fprintf(stderr, "camera peer: the test's display refused; using a private one\n");
    ensureXvfb();
  }
  webrtc::MediaDevices::useFakeDevices(true, webrtc::FakeCameraMode{width, height, 30});

  ControllerHarness side(argv[2]);
  side.useRealMedia = true;
  // Its own time limits run for real: nothing in this process moves a test clock.
  side.realTimers = true;
  SessionController& camera = side.readyController();
  await(camera.setSendVideoEnabled(true));

  bool ended = false;
  bool started = false;
  std::string last;
  ListenerSubscription statuses(camera, [&] {
    const LinkStatus& status = camera.status();
    if (status.message == last) return;
    last = status.message;
    std::printf("camera peer [%lld]: %s%s%s\n", static_cast<long long>(g_get_monotonic_time()), status.message.c_str(),
                status.errorCode ? " / " : "", status.errorCode.value_or("").c_str());
    std::fflush(stdout);
    // The start passes through idle first (its stop); idle after that means the session ended.
    if (status.phase != LinkPhase::idle) started = true;
    if (started && status.phase == LinkPhase::idle) ended = true;
  });
  camera.startSender(PairingInfo::parse(argv[1])).ignore();
  while (!ended) g_main_context_iteration(nullptr, TRUE);
  return 1;
}
