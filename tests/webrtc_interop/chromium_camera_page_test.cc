// The browser camera page in Debian's chromium as a phone's browser (a 390 x 844 touch screen, its
// fake camera and microphone), toward our receiver controller with its real services and its
// camera page door, all inside a private network namespace. The certificate is taken as a user who
// steps past the warning would (--ignore-certificate-errors). What the program's window shows is
// the browser camera test's; this one follows the page's controls and the receiver's state.
#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "camera_page_receiver.h"
#include "chromium.h"
#include "interop_support.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/test_paths.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron::testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

class ChromiumCameraPage : public XvfbTest {
 protected:
  // Call first thing inside the private network: the receiver waits for a phone, the door is open
  // and the phone's browser shows the page from the address it was given.
  void openPage(const std::string& token = {}) {
    ASSERT_NO_FATAL_FAILURE(receiverSide.start());
    receiver = receiverSide.controller;
    std::string link = receiverSide.link;
    if (!token.empty()) link.replace(link.find("#t=") + 3, receiver->pairing()->token.size(), token);
    browser =
        std::make_unique<Chromium>(Chromium::Devices::fake, std::vector<std::string>{"--ignore-certificate-errors"});
    await(browser->openPage(link, phoneScreen(390, 844, 0)), seconds(60));
    // The page's module has run once it names the link's quality.
    ASSERT_TRUE(runUntil([&] { return !pageText("#start-quality").empty(); }, seconds(30))) << "the page did not load";
  }

  // Emulation.setDeviceMetricsOverride of a phone's touch screen turned by the angle.
  static json phoneScreen(int width, int height, int angle) {
    return {
        {"width", width},
        {"height", height},
        {"deviceScaleFactor", 1},
        {"mobile", true},
        {"screenOrientation", {{"type", angle % 180 == 0 ? "portraitPrimary" : "landscapePrimary"}, {"angle", angle}}}};
  }

  std::string pageText(const std::string& selector) {
    try {
      json text = await(browser->evaluate("document.querySelector(" + json(selector).dump() + ")?.textContent ?? ''"));
      return text.is_string() ? text.get<std::string>() : "";
    } catch (const std::exception&) {
      return "";  // between two pages
    }
  }

  bool shown(const std::string& selector) {
    return await(browser->evaluate("!document.querySelector(" + json(selector).dump() + ").closest('[hidden]')")) ==
           json(true);
  }

  std::string attribute(const std::string& selector, const std::string& name) {
    json value = await(browser->evaluate("document.querySelector(" + json(selector).dump() + ").getAttribute(" +
                                         json(name).dump() + ") ?? ''"));
    return value.get<std::string>();
  }

  bool hasClass(const std::string& selector, const std::string& name) {
    return await(browser->evaluate("document.querySelector(" + json(selector).dump() + ").classList.contains(" +
                                   json(name).dump() + ")")) == json(true);
  }

  void press(const std::string& selector) {
    await(browser->evaluate("document.querySelector(" + json(selector).dump() + ").click()", true));
  }

  // The page as shown, kept beside the test's other output.
  void keepScreenshot(const std::string& name) {
    const json image = await(browser->devtools("Page.captureScreenshot", {{"format", "png"}}));
    gsize length = 0;
    guchar* bytes = g_base64_decode(image["data"].get<std::string>().c_str(), &length);
    std::ofstream(testOutputDirectory() + "/camera-page-" + name + ".png", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    g_free(bytes);
  }

  ::testing::AssertionResult showsVideoAt(int width, int height) { return receiverSide.showsVideoAt(width, height); }

  CameraPageReceiver receiverSide;
  SessionController* receiver = nullptr;
  std::unique_ptr<Chromium> browser;
};

TEST_F(ChromiumCameraPage, StreamsFollowsAQualityRequestSwitchesMutesTellsItsTurnAndStops) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  ReceivedAudio audio;
  ASSERT_NO_FATAL_FAILURE(openPage());
  // The token does not stay in the address bar or the history.
  EXPECT_EQ(await(browser->evaluate("location.href")), json(receiverSide.origin + "/"));
  EXPECT_EQ(pageText("#start-quality"), "1080p 30 FPS");
  keepScreenshot("first-view");

  press("#start");
  ASSERT_TRUE(runUntil([&] { return receiver->status().message == "Camera is live"; }, seconds(40)))
      << describe(*receiver) << "; page: " << pageText("#status .pill-text");
  EXPECT_TRUE(runUntil([&] { return pageText("#status .pill-text") == "Live to receiver"; }, seconds(10)))
      << pageText("#status .pill-text");
  ASSERT_TRUE(showsVideoAt(1920, 1080));
  EXPECT_EQ(receiver->streamQualityId(), "1080p30");
  EXPECT_EQ(firstVideoCodec(receiver->webRtc().peer()->remoteDescription().value().sdp, "sendonly"), "H264");
  EXPECT_TRUE(runUntil([&] { return audio.samples() >= 48000 && audio.peak() > 3000; }, seconds(20)))
      << audio.samples() << " samples, peak " << audio.peak();
  EXPECT_EQ(receiver->sourceRotation(), 0);

  // The receiver's user picks 720p: the page opens the camera again and renegotiates.
  await(receiver->requestQuality("720p30"));
  EXPECT_TRUE(showsVideoAt(1280, 720));
  EXPECT_EQ(receiver->streamQualityId(), "720p30");
  EXPECT_EQ(await(browser->evaluate("document.getElementById('quality').value")), json("720p30"));
  EXPECT_EQ(receiver->status().message, "Camera is live");

  // The page's own menu: back to 1080p.
  await(
      browser->evaluate("(() => { const menu = document.getElementById('quality'); menu.value = '1080p30';"
                        " menu.dispatchEvent(new Event('change')); })()",
                        true));
  EXPECT_TRUE(showsVideoAt(1920, 1080));
  EXPECT_TRUE(runUntil([&] { return receiver->streamQualityId() == "1080p30"; }, seconds(10)));

  // The front camera, shown mirrored to the user only; the receiver keeps its picture.
  EXPECT_FALSE(hasClass("#preview", "mirrored"));
  press("#switch-camera");
  EXPECT_TRUE(
      runUntil([&] { return attribute("#switch-camera", "aria-label") == "Switch to the back camera"; }, seconds(10)));
  EXPECT_TRUE(hasClass("#preview", "mirrored"));
  EXPECT_TRUE(showsVideoAt(1920, 1080));
  // The microphone off: the track is muted without renegotiation; the link stays live.
  press("#microphone");
  EXPECT_EQ(attribute("#microphone", "aria-label"), "Turn the microphone on");
  EXPECT_EQ(attribute("#microphone", "aria-pressed"), "false");
  EXPECT_TRUE(showsVideoAt(1920, 1080));
  EXPECT_EQ(receiver->status().message, "Camera is live");

  // Turned a quarter counter-clockwise (angle 90): the fake camera's frames do not turn, so the
  // receiver turns them three quarters clockwise; and back upright.
  await(browser->devtools("Emulation.setDeviceMetricsOverride", phoneScreen(844, 390, 90)));
  EXPECT_TRUE(runUntil([&] { return receiver->sourceRotation() == 270; }, seconds(10))) << receiver->sourceRotation();
  keepScreenshot("live-landscape");
  await(browser->devtools("Emulation.setDeviceMetricsOverride", phoneScreen(390, 844, 0)));
  EXPECT_TRUE(runUntil([&] { return receiver->sourceRotation() == 0; }, seconds(10))) << receiver->sourceRotation();

  press("#stop");
  EXPECT_TRUE(
      runUntil([&] { return receiver->status().message == "Phone disconnected. Ready to pair again."; }, seconds(20)))
      << describe(*receiver);
  EXPECT_EQ(pageText("#problem-title"), "Streaming stopped.");
  EXPECT_EQ(pageText("#problem-detail"), "To stream again, scan the new code on the computer.");
  EXPECT_FALSE(shown("#start")) << "the used code cannot start again";
}

TEST_F(ChromiumCameraPage, AWrongCodeIsToldPlainlyAndCanBeTriedAgain) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  ASSERT_NO_FATAL_FAILURE(openPage("WrongTokenWrongToken0000"));
  press("#start");
  ASSERT_TRUE(runUntil([&] { return pageText("#problem-title") == "Could not connect to the receiver."; }, seconds(30)))
      << pageText("#status .pill-text");
  EXPECT_EQ(pageText("#problem-detail"), "This code may have been used already. Scan the new code on the computer.");
  EXPECT_TRUE(shown("#start"));
  EXPECT_EQ(pageText("#start"), "Try again");
  // The camera is let go until the user tries again.
  EXPECT_EQ(await(browser->evaluate("document.getElementById('preview').srcObject === null")), json(true));
  EXPECT_EQ(receiver->status().message, "Scan the code with your phone");
  keepScreenshot("failure");
}

}  // namespace
}  // namespace tessaron::testing
