// "Tessaron Camera" as a PipeWire video source node, fed through an appsink. pipewiresink is not
// used: in this PipeWire release it crashes on buffers that arrive before a consumer connects.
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
