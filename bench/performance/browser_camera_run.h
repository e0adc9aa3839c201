// The phone's browser over Wi-Fi: the receiver controller and its video stage in a real window
// (this process, its camera page's door open) as in ours, and headless Chromium in the camera's
// namespace as a 390 × 844 touch phone opening the receiver's camera page link and pressing
// "Start camera". Its camera is stamped pictures (stamped_camera.js) at the link's quality.
// Reports one line of figures.
#pragma once

#include <string>

#include "domain/models/camera_quality.h"

namespace tessaron::bench {

int runBrowserCamera(const CameraQualityProfile& quality, double seconds, const std::string& cameraNamespace,
                     const std::string& program);

}  // namespace tessaron::bench
