// A camera given a pairing link with the receiver's certificate fingerprint (`fp`) against a relay
// on the signalling path that may swap the offer's fingerprint, between real controllers (real
// signalling and WebRTC, the engine's test-pattern camera) in a private network.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "domain/models/link_exceptions.h"
#include "domain/models/receiver_fingerprint.h"
#include "fake_services.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/dtls_certificate.h"
#include "tessaron/webrtc/media_devices.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// Sits between the receiver's socket and the camera's controller, as someone on the network who
// can rewrite the signalling would; it hands on every message, and with `swapFingerprint` it puts
// its own certificate's fingerprint into each offer.
class SignalingRelay : public LocalSignalingService {
 public:
  static constexpr const char* kIntruderFingerprint =
      "sha-256 01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF";

  Future<void> join(Callback onDisconnected, MessageHandler onMessage, PairingInfo pairing) override {
    auto relayed = [this, onMessage = std::move(onMessage)](json message) {
      if (message.value("type", "") == "offer") {
        offers.push_back(message.value("sdp", ""));
        if (swapFingerprint) {
          static const std::regex line(R"(a=fingerprint:[^\r\n]*)");
          message["sdp"] =
              std::regex_replace(message.value("sdp", ""), line, std::string("a=fingerprint:") + kIntruderFingerprint);
        }
      }
      return onMessage(std::move(message));
    };
    return LocalSignalingService::join(std::move(onDisconnected), std::move(relayed), std::move(pairing));
  }
  void send(const nlohmann::ordered_json& message) override {
    sent.push_back(message.value("type", ""));
    LocalSignalingService::send(message);
  }

  bool swapFingerprint = false;
  std::vector<std::string> offers;
  std::vector<std::string> sent;
};

struct RelayCase {
  const char* name;
  bool linkNamesFingerprint;
  bool swapFingerprint;
  const char* cameraStatus;
};

void PrintTo(const RelayCase& c, std::ostream* out) { *out << c.name; }

class ReceiverVerification : public XvfbTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(ReceiverVerification, TheCameraStreamsOnlyToTheCertificateItsLinkNames) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  addPrivateCable("va", "vb", "10.97.0");
  webrtc::MediaDevices::useFakeDevices(true, webrtc::FakeCameraMode{1280, 720, 30});
  const RelayCase& c = GetParam();

  ControllerHarness receiverSide;
  receiverSide.useRealMedia = true;
  SignalingRelay* relay = nullptr;
  ControllerHarness cameraSide;
  cameraSide.useRealMedia = true;
  cameraSide.realSignaling = [&] {
    auto s = std::make_unique<SignalingRelay>();
    relay = s.get();
    return s;
  };
  auto& receiver = receiverSide.readyController();
  auto& camera = cameraSide.readyController();
  ASSERT_NE(relay, nullptr);
  relay->swapFingerprint = c.swapFingerprint;
  await(camera.setSendVideoEnabled(true));

  // The code is shown once the status says so; by then the certificate exists and the code names it.
  std::optional<PairingInfo> shown;
  ListenerSubscription subscription(receiver, [&] {
    if (!shown && receiver.status().message == "Scan the code with your phone") shown = receiver.pairing();
  });
  await(receiver.startReceiver(LinkTransport::wifi));
  ASSERT_TRUE(shown.has_value()) << receiver.status().message;
  auto making = webrtc::processDtlsCertificate();
  const auto certificate = await(making);
  ASSERT_EQ(shown->fingerprint, encodeFingerprint(certificate->sha256));

  PairingInfo link = PairingInfo::parse(receiver.pairing()->uri());
  ASSERT_EQ(link.fingerprint, shown->fingerprint);
  if (!c.linkNamesFingerprint) link.fingerprint.reset();
  await(camera.startSender(link), seconds(20));
  ASSERT_TRUE(runUntil([&] { return camera.status().message == c.cameraStatus; }, seconds(20)))
      << camera.status().message;
  ASSERT_FALSE(relay->offers.empty());
  // The receiver's offer, as it left the receiver, named the certificate of its code.
  EXPECT_TRUE(webrtc::descriptionProvesFingerprint(relay->offers.front(), certificate->sha256));

  if (std::string(c.cameraStatus) == ReceiverNotVerifiedException::kText) {
    EXPECT_EQ(camera.status().phase, LinkPhase::failed);
    EXPECT_EQ(camera.status().errorCode, ReceiverNotVerifiedException::kText);
    runFor(std::chrono::seconds(3));
    EXPECT_EQ(std::count(relay->sent.begin(), relay->sent.end(), "answer"), 0);
    EXPECT_EQ(std::count(relay->sent.begin(), relay->sent.end(), "candidate"), 0);
    EXPECT_EQ(receiver.remoteRenderer().framesReceived(), 0u);
    EXPECT_NE(receiver.status().message, "Camera is live");
  } else {
    ASSERT_TRUE(runUntil([&] { return receiver.status().message == "Camera is live"; }, seconds(20)))
        << receiver.status().message;
    EXPECT_TRUE(runUntil([&] { return receiver.remoteRenderer().framesReceived() >= 5; }, seconds(20)));
  }
  await(camera.stop());
  await(receiver.stop());
}

INSTANTIATE_TEST_SUITE_P(Relays, ReceiverVerification,
                         ::testing::Values(RelayCase{"swapped_offer_is_refused", true, true,
                                                     ReceiverNotVerifiedException::kText},
                                           RelayCase{"faithful_relay_goes_live", true, false, "Live to receiver"},
                                           RelayCase{"link_without_fp_goes_live", false, false, "Live to receiver"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaron::testing
