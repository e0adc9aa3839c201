// The baseline for Wi-Fi: a bare webrtcbin sender and receiver with the codec settings of ours and
// nothing of the application around them. The sender (a videotestsrc stamped like our fake
// camera) runs in a forked process inside the sender's network namespace; the receiver decodes
// with our decode chain and draws with ximagesink in this process. Reports one line of figures.
#pragma once

#include <string>

#include "domain/models/camera_quality.h"

namespace tessaron::bench {

int runBareWebrtc(const CameraQualityProfile& quality, double seconds, const std::string& senderNamespace);

}  // namespace tessaron::bench
