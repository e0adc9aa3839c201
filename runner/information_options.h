// --help and --version: answered by the program itself, before any window or display.
#pragma once

#include <optional>
#include <string>

namespace tessaron::runner {

// The text that --help (or -h) or --version asks for, the first of them deciding; nothing when the
// arguments hold neither before a "--", and they then go to the application unchanged. arguments
// is NULL-terminated and excludes the program name.
std::optional<std::string> requestedInformation(const char* const* arguments);

}  // namespace tessaron::runner
