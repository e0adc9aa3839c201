// A local capture: camera, microphone or their fakes, each in a pipeline of its own that ends in
// an appsink whose samples go to the track's sinks.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "track_source.h"

namespace tessaron::webrtc {

// What a camera must deliver and would ideally deliver.
struct VideoRequest {
  int idealWidth = 1280;
  int idealHeight = 720;
  int idealFrameRate = 30;
  int minWidth = 0;
  int minHeight = 0;
  int minFrameRate = 0;
  bool userFacing = true;
};

class CaptureSource : public TrackSource, public std::enable_shared_from_this<CaptureSource> {
 public:
  // Builds the pipeline for a device index (cameras) or nothing to build; the pipeline must hold
  // an appsink named "sink". Throws MediaException when the device cannot serve.
  using PipelineFactory = std::function<GstElement*(int deviceIndex)>;

  // The label names the camera in the sentences of its failures.
  CaptureSource(std::string kind, PipelineFactory factory, int deviceIndex, int deviceCount,
                std::string deviceLabel = {});
  ~CaptureSource() override;

  // Starts the pipeline and waits for the first sample.
  Future<void> start();
  Future<void> stop() override;
  Future<bool> switchDevice() override;

  int deviceIndex() const { return deviceIndex_; }
  // "The camera “<label>”" or "The microphone", as its failures begin.
  std::string deviceName() const;

 private:
  Future<void> startPipeline(GstElement* pipeline);
  static GstFlowReturn onNewSample(GstElement* sink, gpointer data);
  static gboolean onBusMessage(GstBus* bus, GstMessage* message, gpointer data);

  PipelineFactory factory_;
  int deviceIndex_;
  int deviceCount_;
  std::string deviceLabel_;
  GstElement* pipeline_ = nullptr;
  guint busWatch_ = 0;
  std::shared_ptr<Completer<void>> firstSample_;
  bool stopped_ = false;
};

// Draws the clock text "HH:MM:SS.d" with seven-segment digits into a luma plane.
void drawClock(std::uint8_t* luma, int stride, int width, int height, int x, int y, int scale, const std::string& text);

}  // namespace tessaron::webrtc
