/*
 * Reads the camera script from the source tree and hands the page the offset between its clock and
 * this process's.
 */
#include "stamped_browser_camera.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "page_clock.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/test_paths.h"

namespace tessaron::bench {

std::string stampedCameraScript() {
  const std::string path = testing::sourceDirectory() + "/bench/performance/stamped_camera.js";
  std::ifstream file(path);
  // Throwing here keeps a missing script from passing as an empty one.
  if (!file) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void stampOnThisClock(testing::Chromium& browser) {
  const double offsetUs = pageClockOffsetUs(browser, "tessaronBenchNow");
  // tessaronBenchSetClock must already exist in the page.
  testing::await(browser.call("tessaronBenchSetClock", nlohmann::json::array({offsetUs})), std::chrono::seconds(10));
}

}  // namespace tessaron::bench
