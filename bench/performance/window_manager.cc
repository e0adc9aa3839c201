/*
 * Runs metacity as a child process on GTK's display and ends it when this process exits. The
 * compositing choice is a flag read while the child's command line is built, so setting it later
 * changes nothing. The start counts as done once the screen's window manager selection has an
 * owner.
 */
#include "window_manager.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tessaron/testing/async_test.h"

// Last: Xlib's macros (None, Bool) would break the test support's headers.
#include <gdk/gdkx.h>

namespace tessaron::bench {

namespace {

GPid windowManager = 0;
bool composites = false;

void stopWindowManager() {
  // Zero means no child is held; kill() with pid 0 would signal this whole process group.
  if (windowManager <= 0) return;
  kill(windowManager, SIGTERM);
  // The child was spawned with G_SPAWN_DO_NOT_REAP_CHILD, so it stays a zombie until it is waited
  // for here.
  waitpid(windowManager, nullptr, 0);
  windowManager = 0;
}

}  // namespace

void useCompositingWindowManager() { composites = true; }

void ensureWindowManager() {
  static bool running = false;
  if (running) return;
  gchar* program = g_find_program_in_path("metacity");
  if (!program) {
    std::fprintf(stderr, "metacity is not installed: measuring without a window manager.\n");
    return;
  }
  gchar* argv[] = {program, const_cast<gchar*>(composites ? "--composite" : "--no-composite"),
                   const_cast<gchar*>("--sm-disable"), const_cast<gchar*>("--replace"), nullptr};
  GError* error = nullptr;
  // The parent-death signal covers endings that skip the atexit handler below, such as a crash.
  const bool spawned = g_spawn_async(
      nullptr, argv, nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
      +[](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, &windowManager, &error);
  g_free(program);
  if (!spawned) {
    std::fprintf(stderr, "metacity did not start (%s): measuring without a window manager.\n", error->message);
    g_clear_error(&error);
    return;
  }
  std::atexit(stopWindowManager);
  // A window manager owns the screen's WM_Sn selection once it manages the screen.
  Display* display = gdk_x11_get_default_xdisplay();
  // Screen 0 gives "WM_S0".
  const std::string selection = "WM_S" + std::to_string(gdk_x11_screen_get_screen_number(gdk_screen_get_default()));
  const Atom owner = XInternAtom(display, selection.c_str(), False);
  running = testing::runUntil([&] { return XGetSelectionOwner(display, owner) != None; }, std::chrono::seconds(5));
  if (!running) std::fprintf(stderr, "metacity did not take over the display within 5 s.\n");
}

}  // namespace tessaron::bench
