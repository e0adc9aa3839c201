// Photographs the video stage with a live picture: a camera-role controller streams the engine's
// test pattern from one network namespace to a receiver in another, whose stage is in a real window
// under a private Xvfb. Pointer gestures go through the X server (xdotool).
//
//   video_stage_screenshots <directory>
//
// Needs root (as CI) for the two namespaces. Writes stage-live.png, quality-menu.png, fill-pan.png,
// free-crop.png, framing-sheet.png, clean-preview.png and narrow-controls.png.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "live_stage.h"
#include "presentation/screens/receiver/framing_sheet.h"
#include "presentation/screens/receiver/stage_controls.h"
#include "presentation/screens/receiver/video_display.h"
#include "presentation/screens/receiver/video_stage.h"
#include "presentation/views/bottom_sheet_host.h"
#include "tessaron/bench/this_program.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/xvfb.h"

using namespace tessaron;
using std::chrono::milliseconds;

namespace {

// Waits for xdotool to exit, then turns the main loop for 60 ms so that GTK handles this input
// before the next step is sent. The exit status is not looked at.
void xdotool(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"xdotool"};
  for (const auto& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
               nullptr, nullptr, nullptr);
  tessaron::testing::runFor(milliseconds(60));
}

// A drag between two points of the widget, in steps as a hand moves.
void drag(Gtk::Widget& widget, int fromX, int fromY, int toX, int toY) {
  // xdotool takes screen coordinates. Those of the toplevel serve as such because openReceiver()
  // moves the window to 0, 0.
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  widget.translate_coordinates(*widget.get_toplevel(), fromX, fromY, x0, y0);
  widget.translate_coordinates(*widget.get_toplevel(), toX, toY, x1, y1);
  xdotool({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"});
  // Integer steps from start to end: 100 to 220 goes through 120, 140, 160, 180 and 200, and i = 6
  // lands exactly on 220.
  for (int i = 1; i <= 6; ++i) {
    xdotool({"mousemove", std::to_string(x0 + (x1 - x0) * i / 6), std::to_string(y0 + (y1 - y0) * i / 6)});
  }
  xdotool({"mouseup", "1"});
}

// The 400 ms let a menu, sheet or page change settle before the picture is taken. The path that
// saveScreenshot() returns is printed.
void shoot(bench::LiveStage& live, const char* name) {
  tessaron::testing::runFor(milliseconds(400));
  std::printf("%s\n", tessaron::testing::saveScreenshot(GTK_WIDGET(live.window().gobj()), name).c_str());
}

// The new size takes effect only as the main loop runs, so allocations read after this call depend
// on the wait.
void resize(bench::LiveStage& live, int width, int height) {
  live.window().resize(width, height);
  tessaron::testing::runFor(milliseconds(500));
}

// Each picture starts from the state the one before left behind, so menus, sheets, window size and
// preview are put back before the next. Moving a block means checking what it inherits.
int photograph(const std::string& cameraNamespace) {
  bench::LiveStage live(bench::thisProgram(), cameraNamespace);
  if (!live.start("1080p30")) return 1;
  SessionController& receiver = live.receiver();
  // Parks the pointer in the 24 pixel border around the stage, so that it does not hover over the
  // picture.
  xdotool({"mousemove", "1270", "5"});
  // Counted from here, not from zero: with 40 frames drawn so far, the wait ends at 51 or after 10
  // seconds.
  const std::uint64_t drawn = live.display().framesDrawn();
  tessaron::testing::runUntil([&] { return live.display().framesDrawn() > drawn + 10; }, std::chrono::seconds(10));
  std::printf("drawn %llu -> %llu\n", static_cast<unsigned long long>(drawn),
              static_cast<unsigned long long>(live.display().framesDrawn()));
  shoot(live, "stage-live");

  live.stage().controls().openQualityMenu();
  shoot(live, "quality-menu");
  live.stage().controls().qualityMenu().popdown();

  // A narrower window: the 16:9 picture overflows the stage left and right; dragged to its left edge.
  resize(live, 960, 720);
  tessaron::testing::await(receiver.setCropMode(tessaron::CropMode::fill));
  VideoDisplay& display = live.display();
  tessaron::testing::runFor(milliseconds(300));
  // Read after the resize and the mode change have settled; the drag's points are in the display's
  // own coordinates.
  const int w = display.get_allocated_width();
  const int h = display.get_allocated_height();
  drag(display, w / 2, h / 3, w / 2 + 120, h / 3);
  std::printf("fill: crop position %.2f, %.2f\n", receiver.cropPosition().dx, receiver.cropPosition().dy);
  shoot(live, "fill-pan");
  resize(live, 1280, 720);

  tessaron::testing::await(receiver.setCropMode(tessaron::CropMode::free));
  tessaron::testing::runFor(milliseconds(300));
  // Measured again, because the window is back at 1280 x 720 and the earlier w and h no longer
  // fit.
  const int fw = display.get_allocated_width();
  const int fh = display.get_allocated_height();
  // Starts one pixel inside the top left corner, and the next drag just inside the bottom right
  // one. On a display 1000 pixels wide they end at x = 300 and x = 780; the printed rectangle
  // shows the crop that resulted.
  drag(display, 1, 1, fw * 30 / 100, fh * 18 / 100);
  drag(display, fw - 2, fh - 2, fw * 78 / 100, fh * 82 / 100);
  std::printf("free: %.2f %.2f %.2f %.2f\n", receiver.freeCropRect().left, receiver.freeCropRect().top,
              receiver.freeCropRect().right, receiver.freeCropRect().bottom);
  shoot(live, "free-crop");

  // The future is kept but not awaited: the sheet has to be open while it is photographed, and
  // close() follows.
  Future<void> sheet = showCropModeSelector(live.scope());
  shoot(live, "framing-sheet");
  live.sheets().close();
  tessaron::testing::runFor(milliseconds(300));

  // The change reaches LiveStage's listener, which hands the display to the preview; setting it
  // back returns the display to the stage for the last picture.
  receiver.setCleanPreview(true);
  shoot(live, "clean-preview");
  receiver.setCleanPreview(false);

  tessaron::testing::await(receiver.setCropMode(tessaron::CropMode::fit));
  resize(live, 400, 560);
  shoot(live, "narrow-controls");
  return 0;
}

}  // namespace

// The program runs in three roles. Called with a directory, it makes the namespaces and starts
// itself as --receiver in one of them; that process in turn starts it as --camera in the other.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--camera") return bench::runCamera(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--receiver") {
    g_setenv("TESSARON_TEST_OUTPUT_DIR", argv[2], TRUE);
    tessaron::testing::ensureXvfb();
    return photograph(argv[3]);
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "video_stage_screenshots needs root for its two network namespaces.\n");
    return 2;
  }
  // Stays in scope until the receiver process has ended, as both processes live in its namespaces.
  tessaron::testing::VethPair link;
  std::vector<std::string> command = link.commandIn(tessaron::testing::VethPair::Side::A,
                                                    {bench::thisProgram(), "--receiver", argv[1], link.namespaceB()});
  std::vector<const char*> argvIn;
  for (const auto& part : command) argvIn.push_back(part.c_str());
  argvIn.push_back(nullptr);
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argvIn.data()), nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN), nullptr, nullptr, nullptr, nullptr,
                    &status, nullptr)) {
    return 1;
  }
  // A receiver that ran but exited with an error or died from a signal also gives 1.
  return g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
}
