/*
 * Resolves the directories that tests read from and write to, letting an environment variable
 * override each built-in path.
 */
#include "tessaron/testing/test_paths.h"

#include <glib.h>

#include <cstdlib>

namespace tessaron::testing {
namespace {

std::string fromEnvironmentOr(const char* name, const char* builtIn) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset and gives the built-in path too.
  return value && *value ? value : builtIn;
}

}  // namespace

std::string sourceDirectory() { return fromEnvironmentOr("TESSARON_SOURCE_DIR", TESSARON_BUILD_SOURCE_DIR); }

std::string bundleDirectory() { return fromEnvironmentOr("TESSARON_BUNDLE_DIR", TESSARON_BUILD_BUNDLE_DIR); }

std::string testOutputDirectory() {
  std::string path = fromEnvironmentOr("TESSARON_TEST_OUTPUT_DIR", TESSARON_BUILD_TEST_OUTPUT_DIR);
  g_mkdir_with_parents(path.c_str(), 0755);
  return path;
}

}  // namespace tessaron::testing
