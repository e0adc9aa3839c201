// A browser's camera replaced by stamped pictures (stamped_camera.js): what Chromium stands in for
// a phone with, in the browser camera's runs and as the sender of the Chromium pair.
#pragma once

#include <string>

#include "chromium.h"

namespace tessaron::bench {

// The script to run before a page's own (Chromium::openPage's scriptBeforeLoad).
std::string stampedCameraScript();

// Measures the page's clock against this process's and has the pictures stamped on this
// process's clock from now on.
void stampOnThisClock(testing::Chromium& browser);

}  // namespace tessaron::bench
