// Which of the system's video sources are cameras to offer. The device monitor lists a webcam once
// through V4L2 and again as a PipeWire node, and it lists Tessaron's own virtual camera (the
// PipeWire node and the v4l2loopback device named "Tessaron Camera") beside the real ones. A camera
// role that picked those would send its own output, or show one camera twice.
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tessaron::webrtc {

// The name of Tessaron's virtual camera, wherever it is listed (the virtual camera's native side
// publishes under it).
inline constexpr const char* kOwnVirtualCameraName = "Tessaron Camera";

// What one entry of the device list says about itself.
struct CameraEntry {
  enum class Api { v4l2, pipewire, other };
  std::string name;
  Api api = Api::other;
  // The /dev/videoN it opens, directly or through PipeWire's V4L2 support; empty when unknown.
  std::string v4l2Path;
  // The physical device's place on its bus (udev's ID_PATH); empty when unknown.
  std::string busPath;
  // "front", "back" or "external" where the system knows (libcamera reports it).
  std::string location;
  // Finds the same entry in a later listing.
  std::string key;
  bool ownVirtualCamera = false;
};

// typeName is the GstDevice's type (the provider's device class); properties may be null.
CameraEntry describeCamera(const std::string& displayName, const std::string& typeName, const GstStructure* properties);

// The positions of the entries to offer, in list order: never Tessaron's own camera, and one entry
// per physical camera (its V4L2 entry when it is also a PipeWire node).
std::vector<std::size_t> selectCameras(const std::vector<CameraEntry>& entries);

// The camera for a facing wish among the offered ones: the front camera for "user", the back one
// otherwise, by the location the system reports; without locations the first camera is the front
// and the second (or the only one) the back.
std::size_t cameraForFacing(const std::vector<CameraEntry>& cameras, bool userFacing);

// The offered cameras of the system now, with their devices (each holds a reference).
struct Camera {
  CameraEntry entry;
  GstDevice* device = nullptr;
};
std::vector<Camera> listCameras();
void releaseCameras(std::vector<Camera>& cameras);

}  // namespace tessaron::webrtc
