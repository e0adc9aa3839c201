// Whatever description a peer sends, what the engine reads from it by hand (payload types, fmtp
// parameters, the H.264 profile, msid, candidate lines, the DTLS setup) is well formed, a candidate
// line is accepted exactly when the pattern of RFC 8839 matches it, and the rewrites keep the
// number of lines and leave no encoding name "OPUS"; the start bit rate only adds, and only once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "sdp_text.h"

namespace {

using namespace tessaron::webrtc;

void checkParameters(const FormatParameters& parameters) {
  for (const auto& [name, value] : parameters) {
    for (char c : name) {
      if (c >= 'A' && c <= 'Z') std::abort();
    }
    if (name.find(';') != std::string::npos || value.find(';') != std::string::npos) std::abort();
  }
}

void checkProfile(const std::string& profile) {
  if (!isConstrainedBaseline(profile)) return;
  if (profile.size() != 6 || (profile[0] != '4' || profile[1] != '2')) std::abort();
}

void checkPayloadType(std::string_view format) {
  const auto pt = payloadTypeOf(format);
  if (!pt) return;
  if (format.empty() || format.size() > 3) std::abort();
  int value = 0;
  for (char c : format) {
    if (c < '0' || c > '9') std::abort();
    value = value * 10 + (c - '0');
  }
  if (value != *pt || value > 127) std::abort();
}

void checkCandidate(std::string_view line) {
  const bool accepted = isIceCandidateLine(line);
  // The pattern the engine used before; libstdc++'s matcher recurses per character, so it only
  // serves as the reference on short lines.
  if (line.size() > 2000) return;
  static const std::regex pattern(
      R"(^(a=)?candidate:\S+ \d+ (udp|tcp|UDP|TCP) \d+ \S+ \d+ typ (host|srflx|prflx|relay)( .*)?$)");
  if (accepted != std::regex_match(line.begin(), line.end(), pattern)) std::abort();
}

void readMedia(const GstSDPMedia* media) {
  std::vector<std::string> fmtp;
  for (guint i = 0;; ++i) {
    const gchar* value = gst_sdp_media_get_attribute_val_n(media, "fmtp", i);
    if (!value) break;
    fmtp.emplace_back(value);
  }
  for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
    const gchar* format = gst_sdp_media_get_format(media, i);
    if (!format) continue;
    checkPayloadType(format);
    const auto pt = payloadTypeOf(format);
    if (!pt) continue;
    const FormatParameters parameters = formatParametersOf(fmtp, *pt);
    checkParameters(parameters);
    if (auto it = parameters.find("profile-level-id"); it != parameters.end()) checkProfile(it->second);
  }
  if (const gchar* msid = gst_sdp_media_get_attribute_val(media, "msid")) {
    const MsidValue value = parseMsid(msid);
    if (value.streamId.find(' ') != std::string::npos) std::abort();
  }
  for (guint i = 0;; ++i) {
    const gchar* candidate = gst_sdp_media_get_attribute_val_n(media, "candidate", i);
    if (!candidate) break;
    checkCandidate(std::string("candidate:") + candidate);
  }
}

std::size_t lineCount(const std::string& text) {
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    ++lines;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

void checkDtlsAndRewrites(const std::string& text) {
  const auto role = negotiatedDtlsRole(text, text.size() % 2 == 0);
  if (role && *role != "active" && *role != "passive") std::abort();
  const std::string rewritten = withLowerCaseOpus(withDtlsSetup(text, "passive"));
  if (lineCount(rewritten) != lineCount(text)) std::abort();
  const auto setup = dtlsSetupOf(rewritten);
  if (setup && *setup != "passive") std::abort();
  // The encoding name of an rtpmap line (after its first space) is never left as "OPUS".
  std::string_view rest(rewritten);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    const auto space = line.find(' ');
    if (line.substr(0, 9) == "a=rtpmap:" && space != std::string_view::npos && line.substr(space + 1, 5) == "OPUS/") {
      std::abort();
    }
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  // The start bit rate only adds: no line is lost, and a second pass changes nothing.
  const std::string started = withSenderStartBitrate(rewritten, 2500);
  if (lineCount(started) < lineCount(rewritten) || withSenderStartBitrate(started, 2500) != started) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The description as the engine receives it: GStreamer's parser first, then our reading.
  const SdpMessage sdp(text);
  if (sdp.message) {
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp.message); ++i) {
      readMedia(gst_sdp_message_get_media(sdp.message, i));
    }
  }
  checkDtlsAndRewrites(text);
  // Each line on its own too, as a trickled candidate, an fmtp value or a format.
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    checkCandidate(line);
    checkPayloadType(line);
    checkParameters(formatParametersOf({std::string(line)}, 102));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return 0;
}
