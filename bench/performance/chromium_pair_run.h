// libwebrtc on both ends, the anchor of the join figures: headless Chromium in the camera's
// namespace as the phone (the interop page's phone, its camera stamped pictures from
// stamped_camera.js) and headless Chromium here as the receiver (the interop page's receiver,
// video only, showing what arrives), across the veth pair. This process carries their offer,
// answer and candidates from one DevTools pipe to the other, as a signalling server would.
// Reports one line of figures.
#pragma once

#include "domain/models/camera_quality.h"

#include <string>

namespace tessaron::bench {

int runChromiumPair(const CameraQualityProfile& quality, double seconds, const std::string& cameraNamespace);

}  // namespace tessaron::bench
