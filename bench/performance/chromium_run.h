// Chromium's libwebrtc as the receiver of our camera over Wi-Fi, for the column beside ours: the
// same camera program as ours (in the camera's namespace) joins an endpoint served here, and
// Chromium (headless, in this process's namespace) receives. Its page reads the capture stamp of
// each picture it presents (requestVideoFrameCallback), and getStats gives libwebrtc's own figures.
// Reports one line of figures.
#pragma once

#include <string>

#include "domain/models/camera_quality.h"

namespace tessaron::bench {

int runChromiumReceiving(const CameraQualityProfile& quality, double seconds, const std::string& cameraNamespace,
                         const std::string& ownAddress, const std::string& program);

}  // namespace tessaron::bench
