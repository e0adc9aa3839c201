// Finding and opening the libraries the engine loads.
#pragma once

#include <string>

#include "tessaron/engine/host.h"

namespace tessaron::engine {

using EntryPoint = void (*)(Host*);

// The directory of the running executable.
std::string executableDirectory();
// <executable's directory>/lib/<file>, unless the environment variable names another path.
std::string bundledLibraryPath(const char* file, const char* overrideVariable);

// Opens the native sides' library when the file exists (its static registrations then run) and
// installs every registered native side with the host. A library that exists but cannot be opened
// is logged and skipped: the application still starts, without those channels.
void installNativeSides(const std::string& path, Host& host);

// Opens the application library and finds its entry point; throws std::runtime_error saying why
// not.
EntryPoint loadEntryPoint(const std::string& path);

}  // namespace tessaron::engine
