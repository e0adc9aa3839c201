// Small text helpers shared by every layer, so that each has one behaviour everywhere.
//
// Prefix tests use std::string_view::starts_with.
#pragma once

#include <string>
#include <string_view>

namespace tessaron {

// ASCII white space: space, tab, line feed, vertical tab, form feed and carriage return (the C
// locale's isspace, which unlike GLib's ASCII test includes the vertical tab).
bool isSpace(char c);

// The text without white space at either end: the ASCII white space of isSpace and also Unicode
// white space (no-break and other separator spaces, U+FEFF), which text copied from a web page or
// a chat carries. Bytes that are not valid UTF-8 end the trimming there.
std::string_view trim(std::string_view text);

// The text as a finished sentence: white space at the end removed and a full stop added unless it
// already ends with '.', '!' or '?'. Empty (or all-blank) text stays empty: there is no sentence.
std::string withFullStop(std::string_view text);

}  // namespace tessaron
