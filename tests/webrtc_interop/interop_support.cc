/*
 * Reads a codec out of an SDP text, measures received audio, and keeps handler failures and early
 * ICE candidates for the signalling side. Audio is measured by a pad probe in the output bin
 * handed to the engine, which writes to a level shared with the ReceivedAudio object; candidates
 * queue until the remote description is set.
 */
#include "interop_support.h"

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <utility>

#include "tessaron/webrtc/audio_output.h"

namespace tessaron::testing {

// Judges a section only at the next m= line or the end of the text, since its direction follows
// its m= line. For m=video 9 UDP/TLS/RTP/SAVPF 96 97 with a=sendonly, payload type 96 is looked
// up, and a=rtpmap:96 VP8/90000 gives VP8. Empty when nothing matches.
std::string firstVideoCodec(const std::string& sdp, const std::string& direction) {
  static const std::regex videoLine(R"(^m=video (\d+) \S+ (\d+))");
  std::istringstream lines(sdp);
  std::string line;
  std::string payloadType;
  bool matches = false;
  auto codecOf = [&](const std::string& pt) {
    std::smatch codec;
    const std::regex rtpmap("a=rtpmap:" + pt + R"( ([^/]+)/)");
    return std::regex_search(sdp, codec, rtpmap) ? codec[1].str() : std::string();
  };
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) {
      if (matches) return codecOf(payloadType);
      std::smatch m;
      // Port 0 marks a rejected section; its payload type stays empty, so its direction line is
      // ignored.
      const bool video = std::regex_search(line, m, videoLine) && m[1].str() != "0";
      payloadType = video ? m[2].str() : "";
      matches = false;
    } else if (!payloadType.empty() && line == "a=" + direction) {
      matches = true;
    }
  }
  return matches ? codecOf(payloadType) : std::string();
}

ReceivedAudio::ReceivedAudio() {
  // A probe that outlasts the object finds this pointer expired and counts nothing.
  std::weak_ptr<Level> weak = level_;
  webrtc::setAudioOutputFactory([weak]() -> GstElement* {
    GstElement* bin = gst_parse_bin_from_description(
        "audioconvert ! audio/x-raw,format=S16LE,layout=interleaved ! fakesink name=sink sync=false", TRUE, nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* probed, GstPadProbeInfo* info, gpointer data) {
          auto level = static_cast<std::weak_ptr<Level>*>(data)->lock();
          GstCaps* caps = gst_pad_get_current_caps(probed);
          int channels = 1;
          if (caps) {
            gst_structure_get_int(gst_caps_get_structure(caps, 0), "channels", &channels);
            gst_caps_unref(caps);
          }
          GstMapInfo map;
          if (level && gst_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), &map, GST_MAP_READ)) {
            const auto* samples = reinterpret_cast<const gint16*>(map.data);
            const std::size_t count = map.size / sizeof(gint16);
            int peak = 0;
            for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
            gst_buffer_unmap(GST_PAD_PROBE_INFO_BUFFER(info), &map);
            // Counts per channel: 960 values in stereo add 480.
            level->samples += count / static_cast<std::size_t>(std::max(channels, 1));
            int seen = level->peak.load();
            // A failed exchange reloads seen, so the loop ends once the stored peak is at least
            // this buffer's.
            while (peak > seen && !level->peak.compare_exchange_weak(seen, peak)) {
            }
          }
          return GST_PAD_PROBE_OK;
        },
        new std::weak_ptr<Level>(weak), [](gpointer data) { delete static_cast<std::weak_ptr<Level>*>(data); });
    gst_object_unref(pad);
    gst_object_unref(sink);
    return bin;
  });
}

ReceivedAudio::~ReceivedAudio() { webrtc::setAudioOutputFactory({}); }

void HandlerErrors::watch(Future<void> handling) {
  handling.whenDone([errors = errors_, handling] {
    try {
      // Rethrows what the handler threw, so that its text can be kept.
      handling.get();
    } catch (const std::exception& e) {
      errors->push_back(e.what());
    }
  });
}

Future<void> PageCandidates::add(nlohmann::json message) {
  if (!ready_) {
    // Completes at once; if the page later refuses this candidate, the error comes out of
    // remoteDescriptionSet.
    held_.push_back(std::move(message));
    co_return;
  }
  // Operands of co_await are named: GCC 12 may destroy temporaries inside them twice.
  auto adding = addToPage(std::move(message));
  co_await adding;
}

Future<void> PageCandidates::remoteDescriptionSet() {
  ready_ = true;
  // Emptied before the first suspension, so add cannot change what the loop walks, and a second
  // call does not add the same candidates again.
  nlohmann::json held = std::exchange(held_, nlohmann::json::array());
  for (auto& candidate : held) {
    auto adding = addToPage(std::move(candidate));
    co_await adding;
  }
}

Future<void> PageCandidates::addToPage(nlohmann::json message) {
  auto adding = browser_.call("addCandidate",
                              nlohmann::json::array({message["candidate"], message["mid"], message["lineIndex"]}));
  co_await adding;
}

}  // namespace tessaron::testing
