// What the camera page's browser tests share: our receiver with its real services waiting for a
// phone, the test's door in front of it, and what the receiver shows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "camera_page_door.h"
#include "fake_services.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/test_paths.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::testing {

inline std::string describe(const SessionController& c) {
  return c.status().message + " / " + c.status().errorCode.value_or("");
}

inline std::vector<nlohmann::json> messagesOfType(const std::vector<nlohmann::json>& messages,
                                                  const std::string& type) {
  std::vector<nlohmann::json> found;
  std::copy_if(messages.begin(), messages.end(), std::back_inserter(found),
               [&](const nlohmann::json& message) { return message.value("type", "") == type; });
  return found;
}

class CameraPageReceiver {
 public:
  static constexpr int kDoorPort = 8091;

  // Call inside the private network: the receiver waits for a phone and the door is open.
  void start() {
    // The receiver's endpoint never binds loopback: a cable of our own, inside this namespace.
    addPrivateCable("pa", "pb", "10.97.0");
    side.useRealMedia = true;
    controller = &side.readyController();
    await(controller->startReceiver(LinkTransport::wifi));
    ASSERT_EQ(controller->status().message, "Scan the code with your phone") << describe(*controller);
    door = std::make_unique<CameraPageDoor>(bundleDirectory() + "/data/camera-page", kDoorPort, *controller->pairing());
  }

  // Waits until the receiver shows the size, with at least 30 more frames decoded at it.
  ::testing::AssertionResult showsVideoAt(int width, int height) {
    const auto before = controller->remoteRenderer().framesReceived();
    const bool seen = runUntil(
        [&] {
          const auto frame = controller->remoteRenderer().currentFrame();
          return frame.width == width && frame.height == height &&
                 controller->remoteRenderer().framesReceived() >= before + 30;
        },
        std::chrono::seconds(40));
    if (seen) return ::testing::AssertionSuccess();
    const auto frame = controller->remoteRenderer().currentFrame();
    return ::testing::AssertionFailure() << "the receiver shows " << frame.width << "x" << frame.height << " after "
                                         << controller->remoteRenderer().framesReceived() << " frames";
  }

  ControllerHarness side;
  SessionController* controller = nullptr;
  std::unique_ptr<CameraPageDoor> door;
};

}  // namespace tessaron::testing
