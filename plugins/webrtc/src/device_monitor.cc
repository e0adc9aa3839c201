/*
 * Lists capture devices through a single GStreamer monitor that is created on first use and then
 * shared. Each listing takes a lock, filters the monitor's devices by class and hands the matches
 * to the caller with their references, which the caller gives back through releaseDevices.
 */
#include "device_monitor.h"

#include <mutex>

#include "tessaron/webrtc/webrtc_plugin.h"

namespace tessaron::webrtc {
namespace {

GstDeviceMonitor* runningMonitor() {
  // The static initialiser runs once, so a failed start is remembered as null and later listings
  // come back empty without another try.
  static GstDeviceMonitor* monitor = [] {
    ensureMediaEngine();
    GstDeviceMonitor* m = gst_device_monitor_new();
    gst_device_monitor_add_filter(m, "Video/Source", nullptr);
    gst_device_monitor_add_filter(m, "Audio/Source", nullptr);
    // Nobody reads the monitor's bus; its device messages must not pile up there.
    GstBus* bus = gst_device_monitor_get_bus(m);
    gst_bus_set_sync_handler(
        bus, [](GstBus*, GstMessage*, gpointer) { return GST_BUS_DROP; }, nullptr, nullptr);
    gst_object_unref(bus);
    if (!gst_device_monitor_start(m)) {
      gst_object_unref(m);
      return static_cast<GstDeviceMonitor*>(nullptr);
    }
    return m;
  }();
  return monitor;
}

}  // namespace

std::vector<GstDevice*> listDevices(const char* classes) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::vector<GstDevice*> devices;
  GstDeviceMonitor* monitor = runningMonitor();
  if (!monitor) return devices;
  GList* list = gst_device_monitor_get_devices(monitor);
  for (GList* l = list; l; l = l->next) {
    GstDevice* device = GST_DEVICE(l->data);
    // The list arrives with one reference per device: a match passes its reference to the caller,
    // the rest drop theirs here. g_list_free then frees just the list nodes.
    if (gst_device_has_classes(device, classes)) {
      devices.push_back(device);
    } else {
      gst_object_unref(device);
    }
  }
  g_list_free(list);
  return devices;
}

void releaseDevices(std::vector<GstDevice*>& devices) {
  for (auto* device : devices) gst_object_unref(device);
  devices.clear();
}

}  // namespace tessaron::webrtc
