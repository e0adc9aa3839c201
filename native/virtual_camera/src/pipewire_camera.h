// "Tessaron Camera" as a PipeWire video source node, fed through an appsink. pipewiresink is not
// used: in this PipeWire release it crashes on buffers that arrive before a consumer connects.
//
// Threads: the sink is made on the main loop (by the virtual camera side) and the node goes with
// the sink's last reference. Samples arrive on the appsink's streaming thread, which keeps the
// newest under a mutex and wakes the node; the node copies it into PipeWire's buffer on its own
// PipeWire thread, which also sets the demand and posts the stream's failures on the element
// (the route's bus hands those to the main loop).
#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>

#include "tessaron/virtual_camera/camera_feeder.h"

namespace tessaron::virtual_camera {

// An appsink that publishes what it receives (YUY2 at width × height) as the PipeWire node
// nodeName. Throws RouteException when no PipeWire daemon takes the connection. Failures of the
// stream later are posted as errors on the returned element. demand follows whether a consumer is
// streaming from the node.
GstElement* makePipeWireCameraSink(const std::string& nodeName, int width, int height, int framesPerSecond,
                                   std::shared_ptr<RouteDemand> demand);

}  // namespace tessaron::virtual_camera
