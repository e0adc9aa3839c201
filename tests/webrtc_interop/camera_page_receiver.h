// What the camera page's browser tests share: our receiver with its real services, its camera page
// door open, waiting for a phone; and what the receiver shows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/services/camera_page_certificate.h"
#include "data/services/local_signaling_service.h"
#include "fake_services.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/scratch_directory.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::testing {

inline std::string describe(const SessionController& c) {
  return c.status().message + " / " + c.status().errorCode.value_or("");
}

class CameraPageReceiver {
 public:
  // Call inside the private network: the receiver waits for a phone, and link is the address its
  // code shows with "Phone browser" chosen.
  void start() {
    // The receiver's endpoint never binds loopback: a cable of our own, inside this namespace.
    addPrivateCable("pa", "pb", "10.97.0");
    side.useRealMedia = true;
    side.realSignaling = [certificates = certificates_.path()] {
      CameraPageDoor page;
      page.certificate = [store = CameraPageCertificates(certificates)](const std::string& address) {
        return store.forAddress(address);
      };
      return std::make_unique<LocalSignalingService>(LocalSignalingService::kDefaultPort, listSystemNetworkInterfaces,
                                                     std::move(page));
    };
    controller = &side.readyController();
    await(controller->startReceiver(LinkTransport::wifi));
    ASSERT_EQ(controller->status().message, "Scan the code with your phone") << describe(*controller);
    ASSERT_TRUE(controller->cameraPageLink()) << controller->cameraPageProblem();
    link = *controller->cameraPageLink();
    origin = link.substr(0, link.find("/#"));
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
  std::string link;
  std::string origin;

 private:
  ScratchDirectory certificates_{"tessaron-camera-page-certificates"};
};

}  // namespace tessaron::testing
