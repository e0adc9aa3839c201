// Ours over Wi-Fi: the receiver controller and its video stage in a real window (this process),
// and the camera controller with the engine's test-pattern camera in the camera's namespace,
// started as `<program> --camera <link>`. Reports one line of figures.
#pragma once

#include <string>

#include "domain/models/camera_quality.h"

namespace tessaron::bench {

// paintOnArrival false leaves every picture to the frame clock's tick (the way before).
int runOurWifi(const CameraQualityProfile& quality, double seconds, const std::string& cameraNamespace,
               const std::string& program, bool paintOnArrival);

}  // namespace tessaron::bench
