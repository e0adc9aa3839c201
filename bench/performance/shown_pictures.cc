/*
 * Fetches the pictures a page has shown and logs them on this process's clock.
 */
#include "shown_pictures.h"

#include "tessaron/testing/async_test.h"

namespace tessaron::bench {

void takePictures(testing::Chromium& browser, double offsetUs, PictureLogs& logs) {
  const nlohmann::json pictures = testing::await(browser.call("takePictures"), std::chrono::seconds(10));
  for (const auto& picture : pictures) {
    const auto capture = picture["capture"].get<std::int64_t>();
    // The page gives milliseconds: 12.5 with an offset of 1000 becomes 13500 µs.
    const auto shownUs = static_cast<std::int64_t>(picture["shown"].get<double>() * 1000 + offsetUs);
    // Zero means none yet; later calls keep the first.
    if (logs.firstShownUs == 0) logs.firstShownUs = shownUs;
    logs.drawn.add(capture, shownUs);
  }
}

}  // namespace tessaron::bench
