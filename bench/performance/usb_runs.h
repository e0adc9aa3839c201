// USB over loopback, ours and the baseline, each reporting one line of figures.
//
// Ours: the reference sender (what the phone's application does once adb has opened the tunnel)
// streams to the real USB video receiver in this process, which hands its pictures to the texture
// view of the receiver screen in a window of the stage's size.
//
// Baseline: a bare pipeline with the reference sender's encoder settings, in a process of its own,
// sending the H.264 byte-stream over TCP to a bare receiver in this process that decodes with our
// decode chain and draws with ximagesink.
#pragma once

#include <string>

#include "domain/models/camera_quality.h"

namespace tessaron::bench {

// paintOnArrival false leaves every picture to the frame clock's tick (the way before).
int runOurUsb(const CameraQualityProfile& quality, double seconds, const std::string& senderProgram,
              bool paintOnArrival);
int runBareUsb(const CameraQualityProfile& quality, double seconds, const std::string& program);
// The baseline's sender, started by runBareUsb as `<program> --usb-sender <quality> <port>`.
int runBareUsbSender(const CameraQualityProfile& quality, int port);

}  // namespace tessaron::bench
