/*
 * Reads payload type numbers, fmtp parameters and H.264 profile ids with plain character tests
 * that don't depend on the locale. Malformed input raises no error: it gives no value, a skipped
 * item or false. The functions share no state and leave their input unchanged.
 */
#include "sdp_format_parameters.h"

namespace tessaron::webrtc {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lowerCase(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<int> payloadTypeOf(std::string_view format) {
  // Three digits at most keep the value within 999, so the sum can't overflow before the range
  // check.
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
  // The space belongs to the match: without it type 9 would also take the lines of 96.
  const std::string prefix = std::to_string(payloadType) + " ";
  for (const std::string& value : fmtpValues) {
    if (value.rfind(prefix, 0) != 0) continue;
    std::string_view rest = std::string_view(value).substr(prefix.size());
    while (true) {
      const auto semicolon = rest.find(';');
      const std::string_view item = trimmed(rest.substr(0, semicolon));
      const auto equals = item.find('=');
      if (equals != std::string_view::npos) {
        std::string name(item.substr(0, equals));
        for (char& c : name) c = lowerCase(c);
        // Cut at the first "=", so a base64 value keeps its own padding.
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
  // "42e01f" gives profile 0x42 and constraints 0xe0, where bit 0x40 is set; "42001f" fails on
  // that bit.
  const unsigned profile = value >> 16;
  const unsigned constraints = (value >> 8) & 0xff;
  return profile == 0x42 && (constraints & 0x40) != 0;
}

}  // namespace tessaron::webrtc
