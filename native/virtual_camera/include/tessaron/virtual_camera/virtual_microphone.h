// "Tessaron Microphone": the phone's sound as a PipeWire audio source, published beside the camera
// node. Mono, 32-bit float, 48 kHz. The node follows the graph's clock; a short jitter buffer sits
// between the received sound and the graph, bounded so that it cannot drift, and the node gives
// silence (never nothing) whenever no sound is there.
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tessaron::virtual_camera {

inline constexpr const char* kMicrophoneName = "Tessaron Microphone";

class VirtualMicrophone {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 1;

  // Publishes the node. Throws RouteException when no PipeWire daemon takes it.
  static std::shared_ptr<VirtualMicrophone> publish(const std::string& nodeName = kMicrophoneName);
  virtual ~VirtualMicrophone() = default;

  // Any thread: received sound, kChannels interleaved samples at kRate.
  virtual void write(const float* samples, std::size_t count) = 0;
  // Whether a program reads the node now (its stream runs).
  virtual bool isRead() const = 0;
  // Mutes the element's "mute" property while a program reads the node, so the phone's sound is
  // not heard twice (an echo in a call); unmuted when nobody reads and when the node goes.
  virtual void addLocalPlayback(GstElement* volume) = 0;
};

// The sink every receiver plays its sound into while the microphone exists: the sound goes to the
// microphone and to local, a sink on this computer's speakers that is muted while the node is read.
// Takes local (floating); returns a floating bin.
GstElement* makeMicrophoneOutput(const std::weak_ptr<VirtualMicrophone>& microphone, GstElement* local);

}  // namespace tessaron::virtual_camera
