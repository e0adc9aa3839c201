// A sender's encoding branch: the bit rate follows the picture size within its bounds, and every
// branch this side builds is one GStreamer accepts with all its properties.
#include "sender_branch.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaron::webrtc {
namespace {

struct RateCase {
  int width;
  int height;
  // The trailing space in each expected string ends the number, so "bitrate=800 " cannot match
  // inside "bitrate=8000 ".
  std::string h264;  // x264enc, kbit/s
  std::string vp8;   // vp8enc, bit/s
};

TEST(SenderBranch, TheBitRateFollowsThePictureSizeWithinItsBounds) {
  // The middle sizes get about 2.7 bit/s per pixel: 1280x720 is 921,600 pixels, hence 2490 kbit/s.
  // By that rate 320x240 would get about 207 and 3840x2160 about 22,400, so they land on the
  // bounds, 800 and 8000.
  const RateCase cases[] = {
      {1280, 720, "bitrate=2490 ", "target-bitrate=2490000 "},
      {1920, 1080, "bitrate=5604 ", "target-bitrate=5604000 "},
      {320, 240, "bitrate=800 ", "target-bitrate=800000 "},
      {3840, 2160, "bitrate=8000 ", "target-bitrate=8000000 "},
  };
  for (const auto& c : cases) {
    EXPECT_NE(encoderDescription({"H264", 102, defaultRtpCaps("H264", 102)}, c.width, c.height).find(c.h264),
              std::string::npos)
        << c.width;
    EXPECT_NE(encoderDescription({"VP8", 96, defaultRtpCaps("VP8", 96)}, c.width, c.height).find(c.vp8),
              std::string::npos)
        << c.width;
  }
}

TEST(SenderBranch, EveryBranchBuildsWithAllItsProperties) {
  gst_init(nullptr, nullptr);
  const std::pair<const char*, Codec> branches[] = {
      {"video", {"H264", 102, defaultRtpCaps("H264", 102)}},
      {"video", {"VP8", 96, defaultRtpCaps("VP8", 96)}},
      {"audio", {"OPUS", 111, defaultRtpCaps("OPUS", 111)}},
  };
  for (const auto& [kind, codec] : branches) {
    const std::string description = senderBinDescription(kind, codec);
    GError* error = nullptr;
    // TRUE ghosts the unlinked pads; the fatal-errors flag turns a recoverable error, such as an
    // unknown property, into a null bin instead of a partial one.
    GstElement* bin =
        gst_parse_bin_from_description_full(description.c_str(), TRUE, nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    EXPECT_NE(bin, nullptr) << codec.name << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    if (!bin) continue;
    // The lookup by name returns a new reference, released separately from the bin.
    GstElement* capsfilter = gst_bin_get_by_name(GST_BIN(bin), "rtpcaps");
    EXPECT_NE(capsfilter, nullptr) << codec.name;
    if (capsfilter) gst_object_unref(capsfilter);
    // The parsed bin's reference is floating; sinking it first gives the test ownership to drop.
    gst_object_unref(gst_object_ref_sink(bin));
  }
}

}  // namespace
}  // namespace tessaron::webrtc
