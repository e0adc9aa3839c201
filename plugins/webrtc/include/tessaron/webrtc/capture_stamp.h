// A machine-readable capture time in the top rows of a frame, to measure capture-to-display
// latency end to end through encoder, network and decoder.
#pragma once

#include <cstdint>
#include <optional>

#include "tessaron/engine/video_frame.h"

typedef struct _GstElement GstElement;
typedef struct _GstCaps GstCaps;
typedef struct _GstBuffer GstBuffer;
typedef struct _GstVideoFrame GstVideoFrame;

namespace tessaron::webrtc {

// Rows the stamp covers at the top of the picture.
inline constexpr int kCaptureStampHeight = 16;

// Writes timeUs (g_get_monotonic_time's clock) into an I420 luma plane.
void writeCaptureStamp(std::uint8_t* luma, int stride, int width, int height, std::int64_t timeUs);
// The same into a mapped I420 picture, with neutral colour under the stamp: a saturated colour
// beneath a cell shifts the levels a decoded BGRx picture shows, enough to make it unreadable.
void writeCaptureStamp(GstVideoFrame* frame, std::int64_t timeUs);
// Stamps every I420 picture leaving the element's "src" pad with the time it passes there.
void stampPicturesLeaving(GstElement* element);
// Reads it back from a decoded picture in the engine's pixel format; nothing when absent.
std::optional<std::int64_t> readCaptureStamp(const engine::VideoFrame& frame);
// The same from a decoded BGRx picture in a GStreamer buffer, copying only the stamp's rows.
std::optional<std::int64_t> readCaptureStamp(GstCaps* caps, GstBuffer* buffer);

}  // namespace tessaron::webrtc
