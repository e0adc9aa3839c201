/*
 * Reads and rewrites session descriptions as plain text, next to a small owner for GStreamer's
 * parsed form. The rewrites pass the text through forEachLine and build a new string whose lines
 * end in CRLF, whatever ended them before. The start bit rate cannot be decided line by line, so
 * its rewrite gathers a media section and writes it once the next one begins. The readers of
 * payload types, profiles and candidate lines answer input of the wrong form with an empty result
 * or false instead of throwing. No state is kept between calls.
 */
#include "sdp_text.h"

#include <algorithm>
#include <initializer_list>
#include <sstream>

#include "tessaron/platform/text.h"

namespace tessaron::webrtc {

namespace {

constexpr const char* kSetup = "a=setup:";

// The lines of a description without their line ends (SDP uses CRLF; a bare LF is tolerated).
template <class Fn>
void forEachLine(const std::string& sdp, Fn fn) {
  std::istringstream lines(sdp);
  std::string line;
  // A last line without a line end is still visited, and text that ends in a line end gives no
  // extra empty line.
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    fn(line);
  }
}

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lowerCase(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one field of a candidate line: a run of characters that pass the test, then one space.
template <class Test>
bool field(std::string_view& rest, Test test) {
  std::size_t n = 0;
  while (n < rest.size() && test(rest[n])) ++n;
  // A field at the very end of the text fails too, as its closing space is missing. On failure
  // rest stays as it was.
  if (n == 0 || n >= rest.size() || rest[n] != ' ') return false;
  rest.remove_prefix(n + 1);
  return true;
}

// Does not look at what follows the word, so the caller checks the boundary: by a space inside the
// word, as in "udp ", or by a test afterwards.
bool oneOf(std::string_view& rest, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (rest.starts_with(word)) {
      rest.remove_prefix(word.size());
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> dtlsSetupOf(const std::string& sdp) {
  std::optional<std::string> setup;
  forEachLine(sdp, [&](const std::string& line) {
    if (!setup && line.starts_with(kSetup)) setup = line.substr(std::string(kSetup).size());
  });
  return setup;
}

std::optional<std::string> negotiatedDtlsRole(const std::string& answerSdp, bool answerIsLocal) {
  auto setup = dtlsSetupOf(answerSdp);
  // An empty optional differs from both words, so a missing setup line ends here, as does
  // "actpass", which settles no role.
  if (setup != "active" && setup != "passive") return std::nullopt;
  if (answerIsLocal) return setup;
  return *setup == "active" ? "passive" : "active";
}

std::string withDtlsSetup(const std::string& sdp, const std::string& role) {
  std::string result;
  result.reserve(sdp.size());
  forEachLine(sdp, [&](const std::string& line) {
    result += line.starts_with(kSetup) ? kSetup + role : line;
    result += "\r\n";
  });
  return result;
}

std::string withLowerCaseOpus(const std::string& sdp) {
  std::string result;
  result.reserve(sdp.size());
  forEachLine(sdp, [&](const std::string& line) {
    const auto name = line.find(" OPUS/");
    if (line.starts_with("a=rtpmap:") && name != std::string::npos) {
      // In "a=rtpmap:111 OPUS/48000/2" the match begins at 12, so the text from 18 on, "48000/2",
      // follows the new name.
      result += line.substr(0, name) + " opus/" + line.substr(name + 6);
    } else {
      result += line;
    }
    result += "\r\n";
  });
  return result;
}

namespace {

// One media section's lines, with what the start bit rate needs to know of them.
struct MediaSection {
  std::vector<std::string> lines;
  bool video = false;
  // True until a line says otherwise: in SDP a section without a direction sends and receives.
  bool receives = true;
  std::vector<std::string> payloadTypesToStart;
};

// "a=<name>:<payload type> ..." gives the payload type, when the line is one of that name.
std::optional<std::string> payloadTypeOfAttribute(const std::string& line, std::string_view name) {
  // "a=fmtp:96 x=1" with the name "fmtp" gives "96". The colon in the prefix keeps longer
  // attribute names from matching.
  const std::string prefix = "a=" + std::string(name) + ":";
  if (!line.starts_with(prefix)) return std::nullopt;
  const std::size_t end = line.find(' ', prefix.size());
  if (end == std::string::npos) return std::nullopt;
  std::string type = line.substr(prefix.size(), end - prefix.size());
  if (!payloadTypeOf(type)) return std::nullopt;
  return type;
}

// Whether an rtpmap line names a codec whose libwebrtc sender takes a start bit rate.
bool namesStartableVideoCodec(const std::string& rtpmapLine) {
  // The line must have passed payloadTypeOfAttribute, which guarantees the space. In "a=rtpmap:96
  // H264/90000" the space is at 11 and the slash at 16, so four characters from 12 are taken;
  // without a slash the rest of the line is the name.
  const std::size_t space = rtpmapLine.find(' ');
  std::string encoding = rtpmapLine.substr(space + 1, rtpmapLine.find('/', space) - space - 1);
  for (auto& c : encoding) c = lowerCase(c);
  return encoding == "h264" || encoding == "vp8";
}

// Works in two passes, since a new fmtp line may be added only for a type that has none anywhere
// in the section. At 2000 kbit/s, "a=fmtp:96 a=1" becomes "a=fmtp:96
// a=1;x-google-start-bitrate=2000", while a type without such a line gets one right after its
// rtpmap.
void writeSection(const MediaSection& section, const std::string& parameter, std::string& out) {
  if (!section.video || !section.receives) {
    for (const std::string& line : section.lines) out += line + "\r\n";
    return;
  }
  std::vector<std::string> withoutFmtp = section.payloadTypesToStart;
  for (const std::string& line : section.lines) {
    if (auto type = payloadTypeOfAttribute(line, "fmtp")) std::erase(withoutFmtp, *type);
  }
  for (const std::string& line : section.lines) {
    out += line;
    const auto fmtpType = payloadTypeOfAttribute(line, "fmtp");
    if (fmtpType && std::ranges::count(section.payloadTypesToStart, *fmtpType) &&
        line.find("x-google-start-bitrate=") == std::string::npos) {
      out += ";" + parameter;
    }
    out += "\r\n";
    const auto rtpmapType = payloadTypeOfAttribute(line, "rtpmap");
    if (rtpmapType && std::ranges::count(withoutFmtp, *rtpmapType))
      out += "a=fmtp:" + *rtpmapType + " " + parameter + "\r\n";
  }
}

}  // namespace

std::string withSenderStartBitrate(const std::string& sdp, int kbps) {
  const std::string parameter = "x-google-start-bitrate=" + std::to_string(kbps);
  std::string result;
  result.reserve(sdp.size() + 256);
  MediaSection section;
  forEachLine(sdp, [&](const std::string& line) {
    if (line.starts_with("m=")) {
      // What stands before the first m= line is gathered as a section too and, with video false,
      // written with its content unchanged.
      writeSection(section, parameter, result);
      section = MediaSection{};
      section.video = line.starts_with("m=video ");
    }
    if (line == "a=sendonly" || line == "a=inactive") section.receives = false;
    if (auto type = payloadTypeOfAttribute(line, "rtpmap"); type && namesStartableVideoCodec(line)) {
      section.payloadTypesToStart.push_back(*type);
    }
    section.lines.push_back(line);
  });
  // No m= line follows the last section, so it is written here.
  writeSection(section, parameter, result);
  return result;
}

SdpMessage::SdpMessage(const std::string& text) {
  // GStreamer refuses empty text with a critical warning; a peer's empty description is simply
  // not valid.
  if (text.empty()) return;
  // A failed parse leaves the new message to the caller.
  if (gst_sdp_message_new_from_text(text.c_str(), &message) != GST_SDP_OK && message) {
    gst_sdp_message_free(message);
    message = nullptr;
  }
}

SdpMessage::~SdpMessage() {
  if (message) gst_sdp_message_free(message);
}

// The null test comes first because the getters need a message; empty text and a failed parse both
// end there.
bool SdpMessage::valid() const {
  return message && gst_sdp_message_get_origin(message) && gst_sdp_message_get_origin(message)->sess_id &&
         gst_sdp_message_medias_len(message) > 0;
}

std::optional<int> payloadTypeOf(std::string_view format) {
  // Three digits are enough for 127 and keep the sum from overflowing. Leading zeros pass: "007"
  // gives 7.
  if (format.empty() || format.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : format) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 127) return std::nullopt;
  return value;
}

FormatParameters formatParametersOf(const std::vector<std::string>& fmtpValues, int payloadType) {
  FormatParameters parameters;
  // The space is part of the prefix so that type 9 does not pick up the values of "96 ...".
  const std::string prefix = std::to_string(payloadType) + " ";
  for (const std::string& value : fmtpValues) {
    if (value.rfind(prefix, 0) != 0) continue;
    std::string_view rest = std::string_view(value).substr(prefix.size());
    while (true) {
      const auto semicolon = rest.find(';');
      const std::string_view item = trim(rest.substr(0, semicolon));
      // Splitting at the first equals sign leaves later ones in the value, such as base64 padding.
      const auto equals = item.find('=');
      if (equals != std::string_view::npos) {
        std::string name(item.substr(0, equals));
        for (char& c : name) c = lowerCase(c);
        parameters[name] = std::string(item.substr(equals + 1));
      }
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
  }
  return parameters;
}

bool isConstrainedBaseline(std::string_view profileLevelId) {
  if (profileLevelId.size() != 6) return false;
  unsigned value = 0;
  for (char c : profileLevelId) {
    const int digit = hexDigit(c);
    if (digit < 0) return false;
    value = (value << 4) | static_cast<unsigned>(digit);
  }
  // "42e01f" gives profile 0x42 and constraints 0xe0, whose bit 0x40 is set; "42001f" has
  // constraints 0 and is refused. The last byte, the level, plays no part.
  const unsigned profile = value >> 16;
  const unsigned constraints = (value >> 8) & 0xff;
  return profile == 0x42 && (constraints & 0x40) != 0;
}

MsidValue parseMsid(std::string_view value) {
  const auto space = value.find(' ');
  if (space == std::string_view::npos) return MsidValue{std::string(value), std::nullopt};
  // Later spaces stay in the track id, and a trailing space gives an empty track id rather than
  // none.
  return MsidValue{std::string(value.substr(0, space)), std::string(value.substr(space + 1))};
}

bool isIceCandidateLine(std::string_view line) {
  if (line.starts_with("a=")) line.remove_prefix(2);
  if (!line.starts_with("candidate:")) return false;
  line.remove_prefix(10);
  auto nonSpace = [](char c) { return !isSpace(c); };
  // Each test takes its part off the front of the line, so the tests must keep the order of the
  // fields.
  if (!field(line, nonSpace) || !field(line, isDigit)) return false;  // foundation, component
  if (!oneOf(line, {"udp ", "tcp ", "UDP ", "TCP "})) return false;
  if (!field(line, isDigit) || !field(line, nonSpace) || !field(line, isDigit))
    return false;  // priority, address, port
  if (!oneOf(line, {"typ "}) || !oneOf(line, {"host", "srflx", "prflx", "relay"})) return false;
  // The type must end here or at a space: "host" passes, "hostx" does not.
  if (line.empty()) return true;
  if (line.front() != ' ') return false;
  // The extensions that may follow stay on the one line.
  return line.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace tessaron::webrtc
