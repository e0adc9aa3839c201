// Decodes one sender's H.264 access units into a texture, and its Opus packets into the shared
// audio output. Pushing happens on the main loop; pictures come out on a GStreamer thread.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tessaron/engine/texture_registry.h"
#include "tessaron/native/usb_video_receiver.h"

namespace tessaron::usbvideo {

class UsbVideoDecoder {
 public:
  struct Callbacks {
    // Main loop: the decoded picture size is new (first picture or a change).
    std::function<void(int width, int height)> onPictureSize;
    // Main loop: the video could not be decoded at all.
    std::function<void(std::string detail)> onVideoError;
  };

  UsbVideoDecoder(std::shared_ptr<engine::Texture> texture, Callbacks callbacks,
                  std::function<void(const FrameTiming&)> timingObserver);
  ~UsbVideoDecoder();
  UsbVideoDecoder(const UsbVideoDecoder&) = delete;
  UsbVideoDecoder& operator=(const UsbVideoDecoder&) = delete;

  // Builds the video pipeline; throws Exception with a sentence when GStreamer lacks a part.
  void startVideo();
  // Audio is optional: a failure is logged and the video goes on without sound.
  void startAudio(int sampleRate, int channels);

  // False when the decoder is too far behind and the caller should wait for the next key frame.
  bool pushVideo(const std::string& accessUnit, std::uint64_t captureUs);
  void pushAudio(const std::string& packet, std::uint64_t captureUs);

  bool hasAudio() const { return audioSource_ != nullptr; }

  struct Shared;

 private:
  void stopPipeline(GstElement*& pipeline, guint& busWatch);

  std::shared_ptr<Shared> shared_;
  GstElement* videoPipeline_ = nullptr;
  GstElement* videoSource_ = nullptr;
  guint videoBusWatch_ = 0;
  GstElement* audioPipeline_ = nullptr;
  GstElement* audioSource_ = nullptr;
  guint audioBusWatch_ = 0;
  std::uint64_t videoBaseUs_ = 0;
  bool videoBaseSet_ = false;
  std::uint64_t audioBaseUs_ = 0;
  bool audioBaseSet_ = false;
};

}  // namespace tessaron::usbvideo
