/*
 * Splits an msid and checks a candidate line by hand. The check walks a view of the caller's text
 * from the front: field and oneOf cut off what they matched, or return false with the view
 * unchanged, so the calls must follow the order of the line's fields. Nothing is copied until
 * parseMsid builds its result strings.
 */
#include "sdp_attribute_values.h"

#include <initializer_list>

namespace tessaron::webrtc {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one field of a candidate line: a run of characters that pass the test, then one space.
template <class Test>
bool field(std::string_view& rest, Test test) {
  std::size_t n = 0;
  while (n < rest.size() && test(rest[n])) ++n;
  // A run that reaches the end fails too: "1 udp" yields the field "1" and leaves "udp", while "1"
  // alone is refused.
  if (n == 0 || n >= rest.size() || rest[n] != ' ') return false;
  rest.remove_prefix(n + 1);
  return true;
}

bool oneOf(std::string_view& rest, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (rest.substr(0, word.size()) == word) {
      rest.remove_prefix(word.size());
      return true;
    }
  }
  return false;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

MsidValue parseMsid(std::string_view value) {
  const auto space = value.find(' ');
  if (space == std::string_view::npos) return MsidValue{std::string(value), std::nullopt};
  // Only the first space splits, so "s t u" gives the track "t u".
  return MsidValue{std::string(value.substr(0, space)), std::string(value.substr(space + 1))};
}

bool isIceCandidateLine(std::string_view line) {
  if (startsWith(line, "a=")) line.remove_prefix(2);
  if (!startsWith(line, "candidate:")) return false;
  line.remove_prefix(10);
  auto nonSpace = [](char c) { return !isSpace(c); };
  if (!field(line, nonSpace) || !field(line, isDigit)) return false;  // foundation, component
  if (!oneOf(line, {"udp ", "tcp ", "UDP ", "TCP "})) return false;
  if (!field(line, isDigit) || !field(line, nonSpace) || !field(line, isDigit)) return false;  // priority, address, port
  if (!oneOf(line, {"typ "}) || !oneOf(line, {"host", "srflx", "prflx", "relay"})) return false;
  if (line.empty()) return true;
  // oneOf matches prefixes only; this refuses "hostx", which passed as "host".
  if (line.front() != ' ') return false;
  // The extensions that may follow stay on the one line.
  return line.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace tessaron::webrtc
