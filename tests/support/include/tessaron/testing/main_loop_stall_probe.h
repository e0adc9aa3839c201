// How long the main loop was kept from running: a timer asks to run every millisecond, and the
// probe keeps the longest time between two of its runs beyond that millisecond. What the user sees
// as a window that does not respond is such a stall.
//
//   MainLoopStallProbe probe;                    // measures from now on
//   await(camera.startSender(pairing));
//   std::printf("longest stall %.1f ms\n", probe.longestMs());
#pragma once

#include <glib.h>

namespace tessaron::testing {

class MainLoopStallProbe {
 public:
  MainLoopStallProbe();
  ~MainLoopStallProbe();
  MainLoopStallProbe(const MainLoopStallProbe&) = delete;
  MainLoopStallProbe& operator=(const MainLoopStallProbe&) = delete;

  // The longest stall so far, in milliseconds.
  double longestMs() const;

 private:
  static gboolean tick(gpointer self);

  guint source_ = 0;
  gint64 lastUs_ = 0;
  gint64 longestUs_ = 0;
};

}  // namespace tessaron::testing
