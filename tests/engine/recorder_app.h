// A stand-in application library for engine and runner tests: it records what its entry point was
// given and fills the view with a root that counts its draws.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

struct TessaronTestRecorder {
  int entryCalls = 0;
  std::vector<std::string> arguments;
  bool channelsGiven = false;
  bool texturesGiven = false;
  GtkWidget* root = nullptr;
  int rootDraws = 0;
  int firstDrawWidth = 0;
  int firstDrawHeight = 0;
};

// The root paints this colour, so a screenshot tells it from the black background.
inline constexpr unsigned kRecorderRootColor = 0x204060;

// Environment: TESSARON_TEST_RECORD_FILE (write what the entry point saw to that file),
// TESSARON_TEST_APP_THROW (the entry point throws).
extern "C" TessaronTestRecorder* tessaron_test_recorder(void);
