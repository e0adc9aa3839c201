// The process's one device monitor. It is started once and kept running: GStreamer 1.22's PipeWire
// device provider corrupts the heap when a monitor is started and stopped again in one process, so
// cameras and microphones are always read from this running one.
#pragma once

#include <gst/gst.h>

#include <vector>

namespace tessaron::webrtc {

// The devices of the class ("Video/Source", "Audio/Source") now known, each with a reference.
std::vector<GstDevice*> listDevices(const char* classes);
void releaseDevices(std::vector<GstDevice*>& devices);

}  // namespace tessaron::webrtc
