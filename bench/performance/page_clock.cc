/*
 * Reads this process's clock before and after asking the page for its time, and takes the page to
 * have answered midway.
 */
#include "page_clock.h"

#include <glib.h>

#include <limits>

#include "tessaron/testing/async_test.h"

namespace tessaron::bench {

double pageClockOffsetUs(testing::Chromium& browser, const std::string& nowFunction) {
  double best = 0;
  double shortest = std::numeric_limits<double>::max();
  for (int i = 0; i < 10; ++i) {
    const auto before = static_cast<double>(g_get_monotonic_time());
    const double pageMs = testing::await(browser.call(nowFunction), std::chrono::seconds(10)).get<double>();
    const auto after = static_cast<double>(g_get_monotonic_time());
    if (after - before < shortest) {
      shortest = after - before;
      // Readings of 1000000 and 1004000 µs around a page time of 200 ms give 1002000 - 200000 =
      // 802000.
      best = (before + after) / 2 - pageMs * 1000;
    }
  }
  return best;
}

}  // namespace tessaron::bench
