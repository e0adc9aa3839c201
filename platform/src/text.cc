#include "tessaron/platform/text.h"

#include <glib.h>

namespace tessaron {
namespace {

bool isSpaceCodePoint(gunichar c) {
  if (c < 0x80) return isSpace(static_cast<char>(c));
  return g_unichar_isspace(c) || c == 0xFEFF;
}

bool isValid(gunichar c) { return c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2); }

// Bytes of white space at the start of text.
std::size_t leadingSpace(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const char* here = text.data() + at;
    const auto left = static_cast<gssize>(text.size() - at);
    const gunichar c = g_utf8_get_char_validated(here, left);
    if (!isValid(c) || !isSpaceCodePoint(c)) break;
    at += static_cast<std::size_t>(g_utf8_next_char(here) - here);
  }
  return at;
}

// Bytes of white space at the end of text.
std::size_t trailingSpace(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    // Back over continuation bytes to the start of the last character (at most four bytes).
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const gunichar c = g_utf8_get_char_validated(text.data() + start, static_cast<gssize>(end - start));
    if (!isValid(c) || !isSpaceCodePoint(c) || g_unichar_to_utf8(c, nullptr) != static_cast<gint>(end - start)) break;
    end = start;
  }
  return text.size() - end;
}

}  // namespace

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view text) {
  text.remove_prefix(leadingSpace(text));
  text.remove_suffix(trailingSpace(text));
  return text;
}

std::string withFullStop(std::string_view text) {
  text.remove_suffix(trailingSpace(text));
  std::string sentence(text);
  if (!sentence.empty() && sentence.back() != '.' && sentence.back() != '!' && sentence.back() != '?') sentence += '.';
  return sentence;
}

}  // namespace tessaron
