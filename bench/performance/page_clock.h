// A page's clock against this process's: Chromium's performance.now() and g_get_monotonic_time()
// both read CLOCK_MONOTONIC, from different origins, so one offset maps the one onto the other.
// (performance.timeOrigin is wall-clock time and would bring in the wall clock's own steps.)
#pragma once

#include <string>

#include "chromium.h"

namespace tessaron::bench {

// What to add to the value of the page's function `nowFunction` (performance.now(), ms) times 1000
// to get g_get_monotonic_time(). Of ten calls over DevTools, the one with the shortest round trip
// is taken: its error is at most half of that round trip.
double pageClockOffsetUs(testing::Chromium& browser, const std::string& nowFunction);

}  // namespace tessaron::bench
