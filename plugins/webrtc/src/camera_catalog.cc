/*
 * Turns the device monitor's video sources into the list of cameras to offer. listCameras reduces
 * each device to a CameraEntry of plain strings through describeCamera, then selectCameras
 * compares those entries and returns positions, which lead back to the devices. The choosing works
 * on entries alone and never touches a GstDevice. Nothing is kept between calls, so a camera is
 * found again in a later listing by its key.
 */
#include "camera_catalog.h"

#include <algorithm>

#include "device_monitor.h"

namespace tessaron::webrtc {
namespace {

// A property as text; numbers too, since a provider may type a serial as one.
std::string text(const GstStructure* properties, const char* field) {
  // Absent properties and an absent field both give an empty string, which the callers read as
  // unknown.
  if (!properties || !gst_structure_has_field(properties, field)) return {};
  if (const char* value = gst_structure_get_string(properties, field)) return value;
  const GValue* value = gst_structure_get_value(properties, field);
  if (!G_VALUE_HOLDS_INT(value) && !G_VALUE_HOLDS_UINT(value) && !G_VALUE_HOLDS_INT64(value) &&
      !G_VALUE_HOLDS_UINT64(value)) {
    return {};
  }
  gchar* printed = g_strdup_value_contents(value);
  std::string result = printed;
  g_free(printed);
  return result;
}

// The order of the fields is their priority: the first one with a non-empty value wins.
std::string firstText(const GstStructure* properties, std::initializer_list<const char*> fields) {
  for (const char* field : fields) {
    if (std::string value = text(properties, field); !value.empty()) return value;
  }
  return {};
}

bool contains(const std::string& haystack, const char* needle) { return haystack.find(needle) != std::string::npos; }

}  // namespace

CameraEntry describeCamera(const std::string& displayName, const std::string& typeName,
                           const GstStructure* properties) {
  CameraEntry entry;
  entry.name = displayName;
  if (contains(typeName, "PipeWire") || contains(typeName, "Pipewire")) {
    entry.api = CameraEntry::Api::pipewire;
  } else if (contains(typeName, "V4l2") || contains(typeName, "V4L2")) {
    entry.api = CameraEntry::Api::v4l2;
  }

  if (entry.api == CameraEntry::Api::v4l2) {
    entry.v4l2Path = text(properties, "device.path");
  } else {
    entry.v4l2Path = text(properties, "api.v4l2.path");
    // PipeWire's V4L2 nodes name their device as "v4l2:/dev/videoN".
    if (std::string object = text(properties, "object.path"); entry.v4l2Path.empty() && object.starts_with("v4l2:")) {
      // Drops the five characters of "v4l2:", so "v4l2:/dev/video0" becomes "/dev/video0" and
      // compares equal to the path of the V4L2 entry.
      entry.v4l2Path = object.substr(5);
    }
  }
  entry.busPath = firstText(properties, {"device.bus_path", "device.bus-path"});
  entry.location = text(properties, "api.libcamera.location");

  // The display name can differ from the card or node name, so a match in any one of these fields
  // marks the entry.
  for (const std::string& name :
       {displayName, text(properties, "v4l2.device.card"), text(properties, "api.v4l2.cap.card"),
        text(properties, "node.name"), text(properties, "node.description"), text(properties, "node.nick")}) {
    if (name == kOwnVirtualCameraName) entry.ownVirtualCamera = true;
  }

  const char* prefix = entry.api == CameraEntry::Api::v4l2       ? "v4l2:"
                       : entry.api == CameraEntry::Api::pipewire ? "pipewire:"
                                                                 : "device:";
  // Gives keys such as "pipewire:57" or "v4l2:/dev/video0". Without a serial, node name or path
  // the display name stands in, so the key is never just a prefix unless that name is empty too.
  std::string identity =
      entry.api == CameraEntry::Api::pipewire ? firstText(properties, {"object.serial", "node.name"}) : entry.v4l2Path;
  entry.key = prefix + (identity.empty() ? displayName : identity);
  return entry;
}

std::vector<std::size_t> selectCameras(const std::vector<CameraEntry>& entries) {
  // Two known paths decide alone, even if the bus paths agree: /dev/video0 and /dev/video2 on one
  // device stay separate. The bus path counts only when a path is missing, and two unknown bus
  // paths are no match.
  auto sameCamera = [](const CameraEntry& a, const CameraEntry& b) {
    if (!a.v4l2Path.empty() && !b.v4l2Path.empty()) return a.v4l2Path == b.v4l2Path;
    return !a.busPath.empty() && a.busPath == b.busPath;
  };
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CameraEntry& entry = entries[i];
    if (entry.ownVirtualCamera) continue;
    if (entry.api == CameraEntry::Api::pipewire) {
      // The device's own V4L2 entry is used instead: it offers every mode the driver has.
      const bool listedDirectly = std::any_of(entries.begin(), entries.end(), [&](const CameraEntry& other) {
        return other.api == CameraEntry::Api::v4l2 && sameCamera(entry, other);
      });
      if (listedDirectly) continue;
    }
    chosen.push_back(i);
  }
  return chosen;
}

// Returns a position in the list. An empty list also gives 0, so the caller must check for that
// before indexing.
std::size_t cameraForFacing(const std::vector<CameraEntry>& cameras, bool userFacing) {
  if (cameras.empty()) return 0;
  const char* wanted = userFacing ? "front" : "back";
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    if (cameras[i].location == wanted) return i;
  }
  // Clamped to the list: with one camera min(1, 0) gives 0, with three min(1, 2) gives 1.
  return userFacing ? 0 : std::min<std::size_t>(1, cameras.size() - 1);
}

std::vector<Camera> listCameras() {
  std::vector<Camera> all;
  std::vector<GstDevice*> devices = listDevices("Video/Source");
  for (GstDevice* device : devices) {
    gchar* name = gst_device_get_display_name(device);
    GstStructure* properties = gst_device_get_properties(device);
    all.push_back({describeCamera(name ? name : "", G_OBJECT_TYPE_NAME(device), properties), device});
    if (properties) gst_structure_free(properties);
    g_free(name);
  }

  std::vector<CameraEntry> entries;
  for (const auto& camera : all) entries.push_back(camera.entry);
  std::vector<Camera> cameras;
  // The chosen devices get a reference of their own, because releasing the full listing below
  // drops the one each came with.
  for (std::size_t index : selectCameras(entries))
    cameras.push_back({all[index].entry, GST_DEVICE(gst_object_ref(all[index].device))});
  releaseCameras(all);
  return cameras;
}

// Gives back one reference per camera and empties the list, so a second call on it does nothing.
void releaseCameras(std::vector<Camera>& cameras) {
  for (auto& camera : cameras) gst_object_unref(camera.device);
  cameras.clear();
}

}  // namespace tessaron::webrtc
