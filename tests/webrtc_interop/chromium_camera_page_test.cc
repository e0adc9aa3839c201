// The browser camera page in Debian's chromium as a phone's browser (a 390 x 844 touch screen, its
// fake camera and microphone), toward our receiver with its real services, all inside a private
// network namespace. The page is served and its socket relayed by the test's door; the page itself
// opens the camera, speaks the protocol and holds the peer connection.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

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
    door = receiverSide.door.get();
    browser = std::make_unique<Chromium>();
    await(browser->openPage("about:blank"), seconds(60));
    await(browser->emulatePhone(390, 844, 0));
    await(browser->evaluate("location.assign(" + json(door->pageAddress(token)).dump() + ")"));
    // The page's module has run once it names the link's quality.
    ASSERT_TRUE(runUntil([&] { return !pageText("#start-quality").empty(); }, seconds(30))) << "the page did not load";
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
    await(browser->evaluate("document.querySelector(" + json(selector).dump() + ").click()"));
  }

  // The page as shown, kept beside the test's other output.
  void keepScreenshot(const std::string& name) {
    const std::string png = await(browser->screenshot());
    std::ofstream(testOutputDirectory() + "/camera-page-" + name + ".png", std::ios::binary) << png;
  }

  ::testing::AssertionResult showsVideoAt(int width, int height) { return receiverSide.showsVideoAt(width, height); }

  CameraPageReceiver receiverSide;
  SessionController* receiver = nullptr;
  CameraPageDoor* door = nullptr;
  std::unique_ptr<Chromium> browser;
};

TEST_F(ChromiumCameraPage, StreamsFollowsAQualityRequestTellsItsTurnAndStops) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  ReceivedAudio audio;
  ASSERT_NO_FATAL_FAILURE(openPage());
  // The token does not stay in the address bar or the history.
  EXPECT_EQ(await(browser->evaluate("location.href")), json(door->origin() + "/"));
  EXPECT_EQ(pageText("#start-quality"), "1080p 30 FPS");
  keepScreenshot("first-view");

  press("#start");
  ASSERT_TRUE(runUntil([&] { return receiver->status().message == "Camera is live"; }, seconds(40)))
      << describe(*receiver) << "; page: " << pageText("#status .pill-text")
      << "; relay: " << ::testing::PrintToString(door->relayErrors);
  EXPECT_TRUE(runUntil([&] { return pageText("#status .pill-text") == "Live to receiver"; }, seconds(10)))
      << pageText("#status .pill-text");
  ASSERT_TRUE(showsVideoAt(1920, 1080));
  EXPECT_EQ(receiver->streamQualityId(), "1080p30");
  EXPECT_EQ(firstVideoCodec(receiver->webRtc().peer()->remoteDescription().value().sdp, "sendonly"), "H264");
  EXPECT_TRUE(runUntil([&] { return audio.samples() >= 48000 && audio.peak() > 3000; }, seconds(20)))
      << audio.samples() << " samples, peak " << audio.peak();
  const auto answers = messagesOfType(door->fromPage, "answer");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["quality"], "1080p30");
  for (const auto& candidate : messagesOfType(door->fromPage, "candidate")) {
    EXPECT_TRUE(candidate["candidate"].is_string() && !candidate["candidate"].get<std::string>().empty());
    EXPECT_TRUE(candidate.contains("mid") && candidate.contains("lineIndex")) << candidate.dump();
  }
  // Upright at the start: the fake camera's frames do not turn with the screen.
  EXPECT_TRUE(runUntil([&] { return !messagesOfType(door->fromPage, "orientation").empty(); }, seconds(10)));
  keepScreenshot("live");

  // The receiver's user picks 720p: the page opens the camera again and renegotiates.
  await(receiver->requestQuality("720p30"));
  EXPECT_TRUE(showsVideoAt(1280, 720));
  EXPECT_EQ(receiver->streamQualityId(), "720p30");
  EXPECT_EQ(await(browser->evaluate("document.getElementById('quality').value")), json("720p30"));
  const auto qualities = messagesOfType(door->fromPage, "quality");
  ASSERT_EQ(qualities.size(), 1u);
  EXPECT_EQ(qualities[0]["quality"], "720p30");
  EXPECT_EQ(messagesOfType(door->fromPage, "offer").size(), 1u);
  EXPECT_EQ(receiver->status().message, "Camera is live");

  // The front camera, shown mirrored to the user only; the receiver keeps its picture.
  EXPECT_FALSE(hasClass("#preview", "mirrored"));
  press("#switch-camera");
  EXPECT_TRUE(
      runUntil([&] { return attribute("#switch-camera", "aria-label") == "Switch to the back camera"; }, seconds(10)));
  EXPECT_TRUE(hasClass("#preview", "mirrored"));
  EXPECT_TRUE(showsVideoAt(1280, 720));
  // The microphone off: the track is muted, the link is not renegotiated.
  press("#microphone");
  EXPECT_EQ(attribute("#microphone", "aria-label"), "Turn the microphone on");
  EXPECT_EQ(attribute("#microphone", "aria-pressed"), "false");
  EXPECT_EQ(messagesOfType(door->fromPage, "offer").size(), 1u);
  EXPECT_EQ(receiver->status().message, "Camera is live");

  // Turned a quarter counter-clockwise (angle 90): frames that do not turn need three quarters clockwise.
  await(browser->emulatePhone(844, 390, 90));
  EXPECT_TRUE(runUntil([&] { return messagesOfType(door->fromPage, "orientation").size() >= 2; }, seconds(10)));
  auto turns = messagesOfType(door->fromPage, "orientation");
  ASSERT_GE(turns.size(), 2u);
  EXPECT_EQ(turns[0]["orientation"], "portrait");
  EXPECT_EQ(turns.back()["orientation"], "reverseLandscape");
  keepScreenshot("live-landscape");
  await(browser->emulatePhone(390, 844, 0));
  EXPECT_TRUE(runUntil(
      [&] { return messagesOfType(door->fromPage, "orientation").back()["orientation"] == "portrait"; }, seconds(10)));

  press("#stop");
  EXPECT_TRUE(
      runUntil([&] { return receiver->status().message == "Phone disconnected. Ready to pair again."; }, seconds(20)))
      << describe(*receiver);
  EXPECT_EQ(pageText("#problem-title"), "Streaming stopped.");
  EXPECT_EQ(pageText("#problem-detail"), "To stream again, scan the new code on the computer.");
  EXPECT_FALSE(shown("#start")) << "the used code cannot start again";
  EXPECT_TRUE(door->relayErrors.empty()) << ::testing::PrintToString(door->relayErrors);
}

TEST_F(ChromiumCameraPage, AUsedOrWrongCodeIsToldPlainly) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  ASSERT_NO_FATAL_FAILURE(openPage("WrongTokenWrongToken0000"));
  press("#start");
  ASSERT_TRUE(runUntil([&] { return pageText("#problem-title") == "Could not connect to the receiver."; }, seconds(30)))
      << pageText("#status .pill-text");
  EXPECT_EQ(pageText("#problem-detail"), "This code may have been used already. Scan the new code on the computer.");
  EXPECT_EQ(pageText("#status .pill-text"), "Could not connect to the receiver.");
  EXPECT_TRUE(shown("#start"));
  EXPECT_EQ(door->refusals, 1);
  EXPECT_EQ(receiver->status().message, "Scan the code with your phone");
  keepScreenshot("failure");
}

}  // namespace
}  // namespace tessaron::testing
