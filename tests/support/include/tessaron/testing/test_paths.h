// Where a test finds the build it belongs to. Each answer is the environment variable when it is set
// (a bench or a run by hand may point elsewhere), else the directory of the build the test was
// compiled in, so a test never depends on how it was started.
#pragma once

#include <string>

namespace tessaron::testing {

// $TESSARON_SOURCE_DIR, else the checkout.
std::string sourceDirectory();
// $TESSARON_BUNDLE_DIR, else the build's bundle (the program as it runs from the build).
std::string bundleDirectory();
// $TESSARON_TEST_OUTPUT_DIR, else the build's test-output folder; created if needed.
std::string testOutputDirectory();

}  // namespace tessaron::testing
