/*
 * Writes a time as a row of bright and dark cells along the top of a picture and reads it back
 * from the pixels, so the time survives encoding and decoding. stampPicturesLeaving hooks a pad,
 * and each buffer passing it is stamped with the monotonic clock, which has a meaning only on the
 * machine that wrote it. Writer and reader share the cell constants and the bit order, so both
 * must change together.
 */
#include "tessaron/webrtc/capture_stamp.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>
#include <memory>
#include <vector>

namespace tessaron::webrtc {
namespace {

// 48 bits of microseconds (almost nine years of uptime) between two marker cells.
constexpr int kBits = 48;
constexpr int kCell = 16;
// 48 + 2 = 50 cells of 16 pixels take 800 pixels. Narrower pictures are left unstamped and read as
// having no stamp.
constexpr int kCells = kBits + 2;

GstPadProbeReturn stampPicture(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  // This may return a copy and gives up the old reference, so the probe info must be pointed at
  // the result before anything else.
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  GstVideoInfo videoInfo;
  const bool known = caps && gst_video_info_from_caps(&videoInfo, caps);
  if (caps) gst_caps_unref(caps);
  GstVideoFrame frame;
  // A picture whose format is not known, or that cannot be mapped, passes on unstamped instead of
  // being dropped.
  if (!known || !gst_video_frame_map(&frame, &videoInfo, buffer, GST_MAP_WRITE)) return GST_PAD_PROBE_OK;
  writeCaptureStamp(&frame, g_get_monotonic_time());
  gst_video_frame_unmap(&frame);
  return GST_PAD_PROBE_OK;
}

}  // namespace

// The element must have a static pad named "src". The probe stays on the pad after the local
// reference is given back.
void stampPicturesLeaving(GstElement* element) {
  GstPad* pad = gst_element_get_static_pad(element, "src");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, stampPicture, nullptr, nullptr);
  gst_object_unref(pad);
}

void writeCaptureStamp(std::uint8_t* luma, int stride, int width, int height, std::int64_t timeUs) {
  if (width < kCells * kCell || height < kCaptureStampHeight) return;
  for (int cell = 0; cell < kCells; ++cell) {
    bool on;
    if (cell == 0) {
      on = true;
    } else if (cell == kCells - 1) {
      on = false;
    } else {
      // Most significant bit first: cell 1 holds bit 47 and cell 48 holds bit 0. A time of 5
      // (binary 101) lights cells 46 and 48.
      on = (static_cast<std::uint64_t>(timeUs) >> (kBits - cell)) & 1;
    }
    // Full-scale luma so the cells survive lossy coding.
    std::uint8_t value = on ? 235 : 16;
    for (int y = 0; y < kCaptureStampHeight; ++y) std::memset(luma + y * stride + cell * kCell, value, kCell);
  }
}

void writeCaptureStamp(GstVideoFrame* frame, std::int64_t timeUs) {
  const int width = GST_VIDEO_FRAME_WIDTH(frame);
  const int height = GST_VIDEO_FRAME_HEIGHT(frame);
  writeCaptureStamp(static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)),
                    GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), width, height, timeUs);
  if (GST_VIDEO_FRAME_FORMAT(frame) != GST_VIDEO_FORMAT_I420 || width < kCells * kCell || height < kCaptureStampHeight)
    return;
  // Neutral chroma makes the cells grey, since leftover colour would shift the levels the reader
  // computes from BGRx. I420 chroma is halved both ways, so 400 bytes per row cover the 800
  // pixels.
  for (int plane = 1; plane <= 2; ++plane) {
    auto* chroma = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, plane));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane);
    for (int y = 0; y < kCaptureStampHeight / 2; ++y) std::memset(chroma + y * stride, 128, kCells * kCell / 2);
  }
}

std::optional<std::int64_t> readCaptureStamp(const engine::VideoFrame& frame) {
  if (!frame.isValid() || frame.width < kCells * kCell || frame.height < kCaptureStampHeight) return std::nullopt;
  const std::uint8_t* pixels = frame.pixels->data();
  auto level = [&](int cell) {
    // Centre of the cell; green carries most of the luma in BGRx.
    const std::uint8_t* p = pixels + (kCaptureStampHeight / 2) * frame.stride + (cell * kCell + kCell / 2) * 4;
    return (p[0] + 2 * p[1] + p[2]) / 4;
  };
  // The first marker must be bright and the last one dark, so a plain white or plain black top
  // edge is not taken for a stamp.
  if (level(0) < 160 || level(kCells - 1) > 96) return std::nullopt;
  std::uint64_t value = 0;
  for (int cell = 1; cell <= kBits; ++cell) value = (value << 1) | (level(cell) >= 128 ? 1u : 0u);
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> readCaptureStamp(GstCaps* caps, GstBuffer* buffer) {
  GstVideoInfo info;
  GstMapInfo map;
  // Mapping comes last in the chain, so an early return leaves nothing to unmap.
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) || !gst_buffer_map(buffer, &map, GST_MAP_READ))
    return std::nullopt;
  engine::VideoFrame frame;
  frame.width = GST_VIDEO_INFO_WIDTH(&info);
  // Only the rows of the stamp are copied, and the height says so. The pixels are read as four
  // bytes each, so the caps must describe a BGRx-like format.
  frame.height = kCaptureStampHeight;
  frame.stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  const std::size_t bytes = static_cast<std::size_t>(frame.stride) * kCaptureStampHeight;
  if (map.size >= bytes) frame.pixels = std::make_shared<std::vector<std::uint8_t>>(map.data, map.data + bytes);
  gst_buffer_unmap(buffer, &map);
  return frame.pixels ? readCaptureStamp(frame) : std::nullopt;
}

}  // namespace tessaron::webrtc
