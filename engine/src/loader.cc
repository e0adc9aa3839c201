/*
 * Works out where the engine's libraries lie and opens them. The native sides' library only has to
 * be opened, since its sides add themselves to a list that is then walked; the application library
 * is searched for one named function, which the caller runs later.
 */
#include "loader.h"

#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "tessaron/engine/native_side.h"

namespace tessaron::engine {

std::string executableDirectory() {
  char buffer[4096] = {};
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string bundledLibraryPath(const char* file, const char* overrideVariable) {
  const char* forced = std::getenv(overrideVariable);
  // A variable set to an empty string counts as unset.
  if (forced && *forced) return forced;
  return executableDirectory() + "/lib/" + file;
}

void installNativeSides(const std::string& path, Host& host) {
  if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    // Never closed: the sides' handlers live as long as the process.
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
      g_warning("Cannot load the native sides from %s: %s", path.c_str(), dlerror());
    }
  }
  // Runs even when no library was opened, so sides already registered in the process are still
  // installed.
  for (const auto& side : nativeSides()) side.install(host);
}

EntryPoint loadEntryPoint(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!library) throw std::runtime_error(dlerror());
  void* symbol = dlsym(library, TESSARON_APP_ENTRY_POINT);
  if (!symbol) throw std::runtime_error(path + " has no entry point " TESSARON_APP_ENTRY_POINT ".");
  // The library stays open, which keeps this pointer valid.
  return reinterpret_cast<EntryPoint>(symbol);
}

}  // namespace tessaron::engine
