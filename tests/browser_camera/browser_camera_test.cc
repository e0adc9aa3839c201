// A phone with no Tessaron app: its browser opens the receiver's camera page from the code on the
// receiver's screen and streams into the real program. The receiver runs on an X server of its own in
// one network namespace; headless Chromium, as a 390 × 844 touch phone with its fake camera and
// microphone, in the other, joined by a private cable. The certificate is taken as a user who steps
// past the warning would (--ignore-certificate-errors).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "chromium.h"
#include "phone_and_stage.h"
#include "soup_clients.h"
#include "tessaron/platform/gobject_ptr.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/desktop_program.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/scratch_directory.h"
#include "tessaron/testing/test_paths.h"

namespace tessaron::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Box {
  int width = 0;
  int height = 0;
};

// The extent of what is not black on the stage: the picture as the stage lays it out.
Box pictureOnStage(GdkPixbuf* screen) {
  const int channels = gdk_pixbuf_get_n_channels(screen), stride = gdk_pixbuf_get_rowstride(screen);
  const guchar* pixels = gdk_pixbuf_get_pixels(screen);
  int left = kStageRight, right = kStageLeft, top = kStageBottom, bottom = kStageTop;
  for (int y = kStageTop; y < kStageBottom; y += 2) {
    for (int x = kStageLeft; x < kStageRight; x += 2) {
      const guchar* p = pixels + y * stride + x * channels;
      if (p[0] + p[1] + p[2] < 90) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  return right > left && bottom > top ? Box{right - left, bottom - top} : Box{};
}

// The phone's browser, in the cable's other namespace.
class BrowserPhone {
 public:
  explicit BrowserPhone(const VethPair& cable) {
    ScopedNetworkNamespace inside(cable.namespaceB());
    browser_ =
        std::make_unique<Chromium>(Chromium::Devices::fake, std::vector<std::string>{"--ignore-certificate-errors"});
  }
  Chromium& browser() { return *browser_; }

  std::string status() {
    auto reading = browser_->evaluate("document.querySelector('#status .pill-text')?.textContent ?? ''");
    return await(reading).get<std::string>();
  }
  bool waitForStatus(const std::string& text, std::chrono::seconds limit) {
    return runUntil([&] { return status() == text; }, limit);
  }
  json previewSize() {
    auto reading = browser_->evaluate(
        "(() => { const v = document.querySelector('#preview');"
        " return [v.videoWidth, v.videoHeight]; })()");
    return await(reading);
  }
  void screenshot(const std::string& name) {
    auto capturing = browser_->devtools("Page.captureScreenshot", {{"format", "png"}});
    const json image = await(capturing);
    gsize length = 0;
    guchar* bytes = g_base64_decode(image["data"].get<std::string>().c_str(), &length);
    std::ofstream(testOutputDirectory() + "/browser-camera-" + name + ".png", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    g_free(bytes);
  }

 private:
  std::unique_ptr<Chromium> browser_;
};

TEST(BrowserCamera, ThePhonesBrowserPairsFromTheCodeStreamsFollowsQualityAndTurns) {
  for (const char* tool : {"Xvfb", "xdotool", "zbarimg", "import"}) {
    if (!g_find_program_in_path(tool)) GTEST_SKIP() << tool << " is not installed.";
  }
  ScratchDirectory scratch("tessaron-browser-camera");
  VethPair cable;
  XServer receiverScreen("browser-camera-");
  const std::string home = scratch.path() + "/receiver";
  writePreferences(home, R"({"preferredRole": "receiver", "launchDirectly": true, "defaultTransport": "wifi",
                             "pairWithPhoneBrowser": true, "virtualCameraEnabled": false})");
  std::optional<Program> receiver;
  receiver.emplace("receiver", receiverScreen,
                   cable.commandIn(VethPair::Side::A, {bundleDirectory() + "/tessaron-desktop"}), home);
  ASSERT_TRUE(receiver->started());

  const std::string link = pairingLinkOn(receiverScreen, "1-receiver-waiting");
  const std::string origin = "https://" + cable.addressA() + ":8091";
  ASSERT_EQ(link.rfind(origin + "/#t=", 0), 0u) << link << "; last status " << receiver->lastStatus();
  const std::string token = link.substr(link.find("#t=") + 3, 24);

  BrowserPhone phone(cable);
  await(phone.browser().openPage(link, kPortraitPhone));
  phone.screenshot("2-page-first-view");
  // The token left the address bar as soon as the page read it.
  EXPECT_EQ(await(phone.browser().evaluate("location.hash")), "");

  await(phone.browser().evaluate("document.querySelector('#start').click()", true));
  ASSERT_TRUE(phone.waitForStatus("Live to receiver", 60s)) << phone.status();
  ASSERT_TRUE(runUntil([&] { return receiver->timesShown("Camera is live") == 1; }, 30s)) << receiver->lastStatus();
  runFor(2s);
  phone.screenshot("3-page-live");
  // The picture moves: a busy machine may draw few pictures a second, so it is given time.
  auto first = shot(receiverScreen, "4-receiver-live");
  ASSERT_TRUE(first);
  Pixbuf later(nullptr, g_object_unref);
  EXPECT_TRUE(runUntil(
      [&] {
        runFor(300ms);
        later = shot(receiverScreen, "4-receiver-live-later");
        return later && changedPixels(first.get(), later.get(), kStageLeft, kStageTop, kStageRight, kStageBottom) > 20;
      },
      15s))
      << "the receiver's picture does not move";
  ASSERT_TRUE(later);
  const Box upright = pictureOnStage(later.get());
  EXPECT_GT(upright.width, upright.height) << "the phone's landscape picture should lie wide on the stage";

  // A quality asked for from the receiver's menu reaches the phone's camera.
  EXPECT_EQ(phone.previewSize(), json::array({1920, 1080}));
  const int controlsY = 666, qualityX = 200;
  receiverScreen.click(qualityX, controlsY);
  runFor(800ms);
  shot(receiverScreen, "5-quality-menu");
  receiverScreen.click(193, 458);  // "720p 30 FPS", first of the four profiles
  EXPECT_TRUE(runUntil([&] { return phone.previewSize() == json::array({1280, 720}); }, 20s)) << phone.previewSize();
  EXPECT_TRUE(phone.waitForStatus("Live to receiver", 20s)) << phone.status();

  // The phone turns; its fake camera does not, so the receiver turns the picture upright.
  receiverScreen.point(1279, 719);
  await(phone.browser().devtools("Emulation.setDeviceMetricsOverride", kLandscapePhone));
  EXPECT_TRUE(runUntil(
      [&] {
        auto now = shot(receiverScreen, "6-receiver-after-turn");
        const Box turned = now ? pictureOnStage(now.get()) : Box{};
        return turned.height > turned.width;
      },
      15s))
      << "the stage did not turn the picture";
  phone.screenshot("6-page-landscape");

  // The signalling socket is cut while live (the kernel resets it, as a network that goes away
  // would): the page joins the same receiver again by itself, with the resume token it was given.
  runChecked({"ip", "netns", "exec", cable.namespaceA(), "ss", "-K", "-t", "dst", cable.addressB()});
  EXPECT_TRUE(runUntil([&] { return receiver->timesShown("Reconnecting\u2026") >= 1; }, 10s)) << receiver->lastStatus();
  EXPECT_TRUE(runUntil([&] { return receiver->timesShown("Camera is live") == 2; }, 30s)) << receiver->lastStatus();
  EXPECT_TRUE(phone.waitForStatus("Live to receiver", 20s)) << phone.status();

  // The receiver's door is shut to everybody else while the phone is live (last: the refusal of the
  // spent code brings a message bar, which moves the stage's controls).
  {
    ScopedNetworkNamespace inside(cable.namespaceB());
    struct Refusal {
      const char* name;
      std::string uri;
      std::map<std::string, std::string> headers;
    };
    const std::string socket = "wss://" + cable.addressA() + ":8091/ws";
    const Refusal refusals[] = {
        {"no token", socket, {{"Origin", origin}}},
        {"wrong token", socket + "?token=x" + token.substr(1), {{"Origin", origin}}},
        {"other origin", socket + "?token=" + token, {{"Origin", "https://example.test"}}},
        {"second socket", socket + "?token=" + token, {{"Origin", origin}}},
    };
    for (const auto& refusal : refusals) {
      auto connecting = connectClient(refusal.uri, refusal.headers);
      const ClientResult result = await(connecting);
      EXPECT_FALSE(result.socket) << refusal.name;
      EXPECT_EQ(result.status, SOUP_STATUS_UNAUTHORIZED) << refusal.name;
    }
  }
  EXPECT_EQ(phone.status(), "Live to receiver");

  // The user quits the receiver (Ctrl+Q): it says goodbye, so the page does not wait for it.
  receiverScreen.key("ctrl+q");
  EXPECT_TRUE(phone.waitForStatus("Receiver disconnected.", 20s)) << phone.status();
  EXPECT_TRUE(runUntil([&] { return !receiver->running(); }, 10s));
  phone.screenshot("7-page-receiver-gone");
}

}  // namespace
}  // namespace tessaron::testing
