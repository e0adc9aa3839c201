// The pictures a Chromium receiving page (the interop page's watchPictures) has shown since it was
// last asked: each one's capture stamp and when it was shown, on this process's clock.
#pragma once

#include <cstdint>

#include "chromium.h"
#include "frame_log.h"

namespace tessaron::bench {

struct PictureLogs {
  FrameLog drawn;
  std::int64_t firstShownUs = 0;
};

// offsetUs: the page's clock against this process's (pageClockOffsetUs).
void takePictures(testing::Chromium& browser, double offsetUs, PictureLogs& logs);

}  // namespace tessaron::bench
