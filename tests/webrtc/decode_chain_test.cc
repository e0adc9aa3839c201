// The one decode chain of received media: what the USB receiver feeds it (elementary streams) and
// what a peer's RTP gives it through the depayloaders both come out as BGRx pictures or raw sound.
#include "tessaron/webrtc/decode_chain.h"

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote_decoder.h"
#include "tessaron/platform/errors.h"

namespace tessaron::webrtc {
namespace {

// The caps of the first thing the decode bin puts out for what `source` and `encoder` make.
std::string decodedCaps(const std::string& source, const std::string& encoder, GstElement* decodeBin) {
  const std::string description = source + " ! " + encoder;
  GError* error = nullptr;
  // TRUE turns the unlinked pad at the end of the description into a pad of the bin, which the
  // link to the decode bin below needs.
  GstElement* head = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  EXPECT_NE(head, nullptr) << (error ? error->message : "");
  if (!head) return {};
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  // Without clock synchronisation, the sink hands over buffers as soon as they are decoded.
  g_object_set(sink, "sync", FALSE, nullptr);
  // The pipeline takes over the floating references, so each call needs a newly made decode bin,
  // which goes away with the pipeline.
  gst_bin_add_many(GST_BIN(pipeline), head, decodeBin, sink, nullptr);
  EXPECT_TRUE(gst_element_link_many(head, decodeBin, sink, nullptr));
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::string caps;
  // Waits up to ten seconds. On a timeout, or at the end of the stream without a sample, `caps`
  // stays empty and the callers' searches for its parts fail.
  if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    gchar* text = gst_caps_to_string(gst_sample_get_caps(sample));
    caps = text;
    g_free(text);
    gst_sample_unref(sample);
  }
  // Elements must be back in the NULL state before their last reference is dropped.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return caps;
}

struct ChainCase {
  EncodedMedia media;
  const char* source;
  const char* encoder;  // to the elementary stream
  const char* payloader;
  std::vector<std::string> expected;  // parts of the decoded caps
};

// Both tests share this table: one uses `encoder` alone, the other adds `payloader`. The finite
// num-buffers ends each stream, so a chain that decodes nothing needn't use up the whole wait.
const ChainCase kChains[] = {
    {EncodedMedia::kH264,
     "videotestsrc num-buffers=10 ! video/x-raw,width=320,height=240",
     "x264enc tune=zerolatency ! capsfilter caps=video/x-h264,stream-format=byte-stream,alignment=au",
     "rtph264pay",
     {"video/x-raw", "format=(string)BGRx", "width=(int)320", "height=(int)240"}},
    {EncodedMedia::kVp8,
     "videotestsrc num-buffers=10 ! video/x-raw,width=320,height=240",
     "vp8enc deadline=1",
     "rtpvp8pay",
     {"video/x-raw", "format=(string)BGRx", "width=(int)320", "height=(int)240"}},
    {EncodedMedia::kOpus, "audiotestsrc num-buffers=20", "opusenc", "rtpopuspay", {"audio/x-raw"}},
};

TEST(DecodeChain, ElementaryStreamsAsTheUsbReceiverGetsThemAreDecoded) {
  gst_init(nullptr, nullptr);
  for (const auto& c : kChains) {
    const std::string caps = decodedCaps(c.source, c.encoder, makeDecodeBin(c.media));
    // Only parts are searched for, because the full caps text holds further fields that the test
    // doesn't fix.
    for (const auto& part : c.expected) EXPECT_NE(caps.find(part), std::string::npos) << c.encoder << ": " << caps;
  }
}

TEST(DecodeChain, RtpAsAPeerSendsItIsDepayloadedAndDecoded) {
  gst_init(nullptr, nullptr);
  for (const auto& c : kChains) {
    // The payloader follows the same encoder, as in "opusenc ! rtpopuspay", so the bin now
    // receives RTP and needs the depayloader put in front.
    const std::string encoder = std::string(c.encoder) + " ! " + c.payloader;
    const std::string caps = decodedCaps(c.source, encoder, makeDecodeBin(c.media, depayloaderDescription(c.media)));
    for (const auto& part : c.expected) EXPECT_NE(caps.find(part), std::string::npos) << c.payloader << ": " << caps;
  }
}

TEST(DecodeChain, EncodingNamesAreReadInAnyCase) {
  EXPECT_EQ(encodedMediaOf("H264"), EncodedMedia::kH264);
  EXPECT_EQ(encodedMediaOf("vp8"), EncodedMedia::kVp8);
  EXPECT_EQ(encodedMediaOf("Opus"), EncodedMedia::kOpus);
  EXPECT_EQ(encodedMediaOf("VP9"), std::nullopt);
  EXPECT_EQ(encodedMediaOf(""), std::nullopt);
}

TEST(DecodeChain, AMissingDecoderIsNamedInTheSentence) {
  gst_init(nullptr, nullptr);
  GstRegistry* registry = gst_registry_get();
  // The lookup returns a reference of its own, which keeps the feature alive between its removal
  // and its return to the registry.
  GstPluginFeature* decoder = gst_registry_lookup_feature(registry, "vp8dec");
  ASSERT_NE(decoder, nullptr);
  gst_registry_remove_feature(registry, decoder);
  try {
    // makeDecodeBin is expected to throw before the outer calls run. If it returns a bin after
    // all, they take its floating reference and release it.
    gst_object_unref(gst_object_ref_sink(makeDecodeBin(EncodedMedia::kVp8)));
    ADD_FAILURE() << "a chain was built without its decoder";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "The GStreamer element vp8dec is missing. Install the GStreamer plug-in packages.");
  }
  // The registry is shared by the whole process, so later tests would lack vp8dec if it weren't
  // put back.
  gst_registry_add_feature(registry, decoder);
}

}  // namespace
}  // namespace tessaron::webrtc
