/*
 * Drives the receiving side of a SessionController against fake signaling, WebRTC, USB and timer
 * services, from showing a pairing code to live video and teardown. A test starts the controller,
 * then plays the phone and the network by calling the callbacks on the fakes or delivering JSON
 * messages. Results are read back from the status, the pairing, the sent messages and a log of
 * service calls. Time limits run on the harness's timers, which the tests advance by hand, while
 * runUntil waits for work that finishes asynchronously. Tests that need a phone already joined
 * share a fixture; the others build their own harness, because they look at the start itself.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "domain/models/link_exceptions.h"
#include "fake_services.h"
#include "tessaron/platform/errors.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/webrtc/media_stream.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::testing {
namespace {

using nlohmann::json;

// Builds a well-formed candidate as the phone would send it. Only the number in the candidate line
// varies, so a test can tell from that line which messages reached the peer and in what order.
json candidateMessage(int n) {
  return json{{"type", "candidate"}, {"candidate", "candidate:" + std::to_string(n)}, {"mid", "0"}, {"lineIndex", 0}};
}

// A receiver whose phone has connected and whose offer went out.
class NegotiatingReceiver : public ::testing::Test {
 protected:
  // Order matters: the start has to finish before the phone can join, and the join is played by
  // calling the signaling callback directly. The offer goes out asynchronously, so the setup runs
  // until something has been sent. A failed ASSERT here keeps the test body from running on a
  // half-prepared session.
  void SetUp() override {
    c = &h.readyController();
    await(c->startReceiver(LinkTransport::wifi));
    ASSERT_EQ(c->status().message, "Scan the code with your phone");
    h.signaling->onPeerConnected();
    ASSERT_TRUE(runUntil([&] { return !h.signaling->sent.empty(); }));
  }
  // The harness provides the controller, and c merely points to the one SetUp obtained from it, so
  // c must not be used after the harness is gone.
  ControllerHarness h;
  SessionController* c = nullptr;
};

TEST(SessionControllerReceiver, TwoQuickStartsShareOneEndpointAndToken) {
  ControllerHarness h;
  auto& c = h.readyController();
  // Both starts are issued before either is awaited, so the second one arrives while the first is
  // still in progress. Awaiting the first straight away would test a different case, a start
  // during waiting.
  auto first = c.startReceiver(LinkTransport::wifi);
  auto second = c.startReceiver(LinkTransport::wifi);
  await(first);
  await(second);
  EXPECT_EQ(h.log.count("signaling.host"), 1u);
  EXPECT_EQ(h.signaling->hostedTokens.size(), 1u);
  // The braced LinkStatus values throughout are role, phase, message and error detail; an empty
  // last member means no detail. The extra parentheses keep the macro from splitting the braces at
  // their commas.
  EXPECT_EQ(c.status(), (LinkStatus{LinkRole::receiver, LinkPhase::waiting, "Scan the code with your phone", {}}));
  ASSERT_TRUE(c.pairing().has_value());
  EXPECT_EQ(c.pairing()->token, h.signaling->hostedTokens.front());
  EXPECT_EQ(h.signaling->hostedQuality, "1080p30");
  EXPECT_EQ(h.wakeLock.back(), true);
  EXPECT_EQ(h.store().getString("defaultTransport"), "wifi");
  // The finished start left no record that a later one would wait for: after a stop it hosts anew.
  await(c.stop());
  await(c.startReceiver(LinkTransport::wifi));
  EXPECT_EQ(h.log.count("signaling.host"), 2u);
}

TEST(SessionControllerReceiver, AStartWhileWaitingDoesNothingAndTheOtherTransportTakesOver) {
  ControllerHarness h;
  auto& c = h.readyController();
  await(c.startReceiver(LinkTransport::wifi));
  // Emptying the log here makes the check below cover the repeated start alone; otherwise the
  // calls of the first start would still be in it.
  h.log.calls.clear();
  await(c.startReceiver(LinkTransport::wifi));
  EXPECT_TRUE(h.log.calls.empty());

  // Unlike a repeated start on the same transport, a start on the other one first closes the
  // running endpoint, then replaces the pairing, the device list and the stored default transport.
  await(c.startReceiver(LinkTransport::usb));
  EXPECT_TRUE(h.log.contains("signaling.close"));
  EXPECT_TRUE(h.log.contains("usb.startReceiver"));
  EXPECT_EQ(c.status(),
            (LinkStatus{LinkRole::receiver, LinkPhase::waiting, "USB connected. Waiting for the camera\u2026", {}}));
  ASSERT_TRUE(c.pairing().has_value());
  EXPECT_EQ(c.pairing()->host, "127.0.0.1");
  EXPECT_EQ(c.pairing()->port, 27383);
  EXPECT_EQ(c.pairing()->transport, LinkTransport::usb);
  EXPECT_EQ(c.pairing()->quality, "1080p30");
  // The bridge must have received exactly the pairing the controller shows, since a difference in
  // token or port would leave the two sides unable to meet.
  EXPECT_EQ(h.usbBridge->receiverPairing, c.pairing());
  EXPECT_EQ(c.usbDevices(), h.usbBridge->devices);
  EXPECT_EQ(c.selectedUsbDevice(), h.usbBridge->devices.front());
  EXPECT_EQ(c.defaultTransport(), LinkTransport::usb);
  EXPECT_EQ(h.store().getString("defaultTransport"), "usb");
}

TEST(SessionControllerReceiver, DisabledReceivingOpensNothing) {
  ControllerHarness h;
  auto& c = h.readyController();
  await(c.setReceiveVideoEnabled(false));
  await(c.startReceiver(LinkTransport::wifi));
  // Disabled receiving is reported as a waiting status with an explanation, not as a failure, and
  // no exception reaches the caller. Code that sees the waiting phase therefore can't assume that
  // a pairing exists.
  EXPECT_EQ(c.status(),
            (LinkStatus{LinkRole::receiver, LinkPhase::waiting, "Video receiving is disabled in Settings.", {}}));
  EXPECT_FALSE(h.log.contains("signaling.host"));
  EXPECT_FALSE(c.pairing().has_value());
}

TEST(SessionControllerReceiver, TokensAreTwentyFourUrlSafeCharactersAndUnique) {
  // The alphabet has 64 symbols, so 24 of them give 64^24 = 2^144 possible tokens. A repeat among
  // 2000 draws would thus point to a broken generator, not to bad luck.
  const std::regex form("^[A-Za-z0-9_-]{24}$");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string token = SessionController::newToken();
    ASSERT_TRUE(std::regex_match(token, form)) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 2000u);

  // The second half checks that the controller really draws a new token for each of two runs,
  // which the generator's own uniqueness doesn't prove.
  ControllerHarness h;
  auto& c = h.readyController();
  await(c.startReceiver(LinkTransport::wifi));
  await(c.stop());
  await(c.startReceiver(LinkTransport::wifi));
  ASSERT_EQ(h.signaling->hostedTokens.size(), 2u);
  EXPECT_NE(h.signaling->hostedTokens[0], h.signaling->hostedTokens[1]);
}

// One way for a start to fail. The script prepares the fakes after the controller is ready but
// before the start, and errorCode is the text expected as the detail of the failed status.
struct StartFailure {
  std::string name;
  LinkTransport transport;
  std::function<void(ControllerHarness&)> script;
  std::string errorCode;
};

class ReceiverStartFailureTest : public ::testing::TestWithParam<StartFailure> {};

TEST_P(ReceiverStartFailureTest, EndsInTheFailedStatusWithTheErrorAsDetail) {
  ControllerHarness h;
  auto& c = h.readyController();
  GetParam().script(h);
  // The await completes normally: an expected failure such as a missing network or device is
  // turned into a status and isn't thrown to the caller.
  await(c.startReceiver(GetParam().transport));
  EXPECT_EQ(c.status(),
            (LinkStatus{LinkRole::receiver, LinkPhase::failed, "Could not start the receiver.", GetParam().errorCode}));
  // The failed start left no record that the next one would wait for: it tries again.
  const auto attempts = [&] { return h.log.count("signaling.host") + h.log.count("usb.listDevices"); };
  // A Wi-Fi attempt shows up as a hosting call and a USB attempt as a device listing, so their sum
  // counts attempts for both cases. The count is taken after the first failure; one more real
  // attempt makes it exactly before + 1.
  const std::size_t before = attempts();
  await(c.startReceiver(GetParam().transport));
  EXPECT_EQ(attempts(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiverStartFailureTest,
                         ::testing::Values(StartFailure{"NoNetwork", LinkTransport::wifi,
                                                        [](ControllerHarness& h) {
                                                          h.signaling->hostOutcome = Outcome::failLater(SocketException(
                                                              "No local network connection was found."));
                                                        },
                                                        "No local network connection was found."},
                                           StartFailure{"NoPhone", LinkTransport::usb,
                                                        [](ControllerHarness& h) { h.usbBridge->devices.clear(); },
                                                        "No Android device is connected."}),
                         [](const auto& info) { return info.param.name; });

TEST(SessionControllerReceiver, AProgrammingErrorReachesTheCallerAndClearsTheRun) {
  ControllerHarness h;
  auto& c = h.readyController();
  // The outcome stays set on the fake, which is why the second start below throws as well. A
  // StateError differs from the SocketException of the failure cases: it isn't translated into a
  // failed status, so the phase stays at preparing, where the start was interrupted.
  h.signaling->hostOutcome = Outcome::failLater(StateError("bug"));
  EXPECT_THROW(await(c.startReceiver(LinkTransport::wifi)), StateError);
  EXPECT_EQ(c.status().phase, LinkPhase::preparing);
  // The run is cleared: the next start hosts again instead of waiting for the failed one.
  EXPECT_THROW(await(c.startReceiver(LinkTransport::wifi)), StateError);
  EXPECT_EQ(h.log.count("signaling.host"), 2u);
}

// The teardown ends the whole run at once: its limits, its stream quality, and its peer, whose late
// events then change nothing.
TEST_F(NegotiatingReceiver, TheTeardownEndsEverythingOfTheRun) {
  await(h.signaling->deliver(json{{"type", "answer"}, {"sdp", "v=0 answer"}, {"quality", "720p60"}}));
  EXPECT_EQ(c->streamQualityId(), "720p60");
  // Proves that at least one limit is running before the stop; without this the later check for
  // zero pending timers could pass with nothing ever having been cancelled.
  EXPECT_GT(h.timers.pending(), 0u);
  // The callbacks are copied before the stop so that the test can still fire them as the old peer
  // would, whatever the teardown does to the ones held by the fake.
  const auto oldPeerState = h.webRtc->onConnectionState;
  const auto oldPeerCandidate = h.webRtc->onIceCandidate;
  await(c->stop());
  EXPECT_EQ(c->status(), LinkStatus::idle());
  EXPECT_FALSE(c->pairing().has_value());
  EXPECT_FALSE(c->streamQualityId().has_value());
  EXPECT_EQ(h.timers.pending(), 0u);
  // Counted after the stop, so anything sent during the teardown itself is not mistaken for a
  // reaction to the late events.
  const std::size_t sent = h.signaling->sent.size();
  oldPeerCandidate(webrtc::RTCIceCandidate{"candidate:late", "0", 0});
  // A late connected or disconnected event must neither revive the session nor arm a new limit,
  // hence the timer check after both.
  oldPeerState(webrtc::RTCPeerConnectionState::kConnected);
  oldPeerState(webrtc::RTCPeerConnectionState::kDisconnected);
  EXPECT_EQ(c->status(), LinkStatus::idle());
  EXPECT_EQ(h.signaling->sent.size(), sent);
  EXPECT_EQ(h.timers.pending(), 0u);
}

TEST_F(NegotiatingReceiver, SendsTheOfferAfterCreatingThePeer) {
  EXPECT_EQ(c->status(),
            (LinkStatus{LinkRole::receiver, LinkPhase::connecting, "Phone found. Negotiating video\u2026", {}}));
  EXPECT_TRUE(h.log.contains("webrtc.createPeer"));
  EXPECT_EQ(h.signaling->sent.back(), R"({"type":"offer","sdp":"v=0 offer"})");
}

TEST_F(NegotiatingReceiver, KeepsTheLatestHundredEarlyCandidatesAndAddsThemAfterTheAnswer) {
  // Sends candidates 0 to 100, one more than the queue holds. The oldest, 0, is dropped, so
  // position i ends up with candidate i + 1: position 0 has candidate 1 and position 99 has
  // candidate 100.
  for (int i = 0; i < 101; ++i) await(h.signaling->deliver(candidateMessage(i)));
  EXPECT_TRUE(h.webRtc->candidates.empty());
  await(h.signaling->deliver(json{{"type", "answer"}, {"sdp", "v=0 answer"}, {"quality", "720p60"}}));
  ASSERT_EQ(h.webRtc->candidates.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(h.webRtc->candidates[i].line, "candidate:" + std::to_string(i + 1));
  EXPECT_EQ(h.webRtc->candidates.front().mid, "0");
  EXPECT_EQ(h.webRtc->candidates.front().lineIndex, 0);
  EXPECT_EQ(c->streamQualityId(), "720p60");
  // From now on candidates go straight to the peer.
  await(h.signaling->deliver(candidateMessage(500)));
  EXPECT_EQ(h.webRtc->candidates.back().line, "candidate:500");
}

TEST_F(NegotiatingReceiver, CandidatesArrivingWhileTheAnswerIsAppliedAreQueuedThenFlushed) {
  // With a held outcome, applying the answer stays pending until the test completes it. The
  // answer's delivery must not be awaited before that, or the test would wait for something only
  // it can release.
  h.webRtc->acceptAnswerOutcome = Outcome::hold();
  auto answer = h.signaling->deliver(json{{"type", "answer"}, {"sdp", "v=0 answer"}});
  // These deliveries finish although the answer is still being applied: a candidate is queued and
  // doesn't wait for the answer. Handing it to the peer now would be too early, as a WebRTC peer
  // needs its remote description first.
  await(h.signaling->deliver(candidateMessage(1)));
  await(h.signaling->deliver(candidateMessage(2)));
  EXPECT_TRUE(h.webRtc->candidates.empty());
  // Completing the held operation lets the answer's handling go on and flush the queue; awaiting
  // the answer afterwards makes sure the flush is done before the candidates are counted.
  h.webRtc->held.front().complete();
  await(answer);
  ASSERT_EQ(h.webRtc->candidates.size(), 2u);
  EXPECT_EQ(h.webRtc->candidates[0].line, "candidate:1");
}

struct BadCandidate {
  std::string name;
  json message;
};

// Uses WithParamInterface because the fixture already derives from ::testing::Test; TestWithParam
// would bring in a second Test base and make the class ambiguous.
class BadCandidateTest : public NegotiatingReceiver, public ::testing::WithParamInterface<BadCandidate> {};

TEST_P(BadCandidateTest, EndsOnlyThatMessage) {
  // With the answer applied first, the bad candidate meets the direct path to the peer instead of
  // the early queue, which has its own test below.
  await(h.signaling->deliver(json{{"type", "answer"}, {"sdp", "v=0 answer"}}));
  LinkStatus before = c->status();
  EXPECT_THROW(await(h.signaling->deliver(GetParam().message)), TypeError);
  // A good candidate right after the bad one shows that the error ended just that message: the
  // peer gets exactly one candidate, and the status is untouched.
  await(h.signaling->deliver(candidateMessage(7)));
  ASSERT_EQ(h.webRtc->candidates.size(), 1u);
  EXPECT_EQ(h.webRtc->candidates[0].line, "candidate:7");
  EXPECT_EQ(c->status(), before);
}

// Each case has a single member of the wrong type: a number for mid, text for lineIndex, or a
// number that is not whole. The value 0.5 must be refused rather than cut down to 0, which would
// silently name another media line.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCandidateTest,
    ::testing::Values(BadCandidate{"NumericMid", json{{"type", "candidate"}, {"candidate", "candidate:x"}, {"mid", 0}}},
                      BadCandidate{"TextLineIndex",
                                   json{{"type", "candidate"}, {"candidate", "candidate:x"}, {"lineIndex", "0"}}},
                      BadCandidate{"FractionalLineIndex",
                                   json{{"type", "candidate"}, {"candidate", "candidate:x"}, {"lineIndex", 0.5}}}),
    [](const auto& info) { return info.param.name; });

// A malformed candidate that arrives before the answer is refused on arrival: it neither takes a
// place in the queue nor cuts the flush short for the good ones behind it.
TEST_F(NegotiatingReceiver, AMalformedEarlyCandidateLeavesTheQueueAndTheAnswerAlone) {
  await(h.signaling->deliver(candidateMessage(1)));
  EXPECT_THROW(await(h.signaling->deliver(json{{"type", "candidate"}, {"candidate", "candidate:x"}, {"mid", 0}})),
               TypeError);
  // A candidate whose line is not text is skipped without an error, while a wrongly typed mid
  // throws. Neither takes a place in the queue, so the flush delivers candidates 1 and 2 only.
  await(h.signaling->deliver(json{{"type", "candidate"}, {"candidate", 5}}));
  await(h.signaling->deliver(candidateMessage(2)));
  await(h.signaling->deliver(json{{"type", "answer"}, {"sdp", "v=0 answer"}}));
  ASSERT_EQ(h.webRtc->candidates.size(), 2u);
  EXPECT_EQ(h.webRtc->candidates[1].line, "candidate:2");
}

TEST_F(NegotiatingReceiver, IgnoresCandidatesWithoutALineAndAcceptsNullMembers) {
  await(h.signaling->deliver(json{{"type", "answer"}, {"sdp", "v=0 answer"}}));
  await(h.signaling->deliver(json{{"type", "candidate"}, {"candidate", 5}}));
  // A null mid or lineIndex counts as absent and reaches the peer as nullopt, not as an empty
  // string or zero.
  await(h.signaling->deliver(
      json{{"type", "candidate"}, {"candidate", "candidate:n"}, {"mid", nullptr}, {"lineIndex", nullptr}}));
  ASSERT_EQ(h.webRtc->candidates.size(), 1u);
  EXPECT_EQ(h.webRtc->candidates[0].mid, std::nullopt);
  EXPECT_EQ(h.webRtc->candidates[0].lineIndex, std::nullopt);
}

TEST_F(NegotiatingReceiver, AnAnswerWithoutTextIsAFormatErrorAndChangesNoStatus) {
  LinkStatus before = c->status();
  // Catches by hand instead of using EXPECT_THROW because the message text is checked too. FAIL
  // leaves the test when nothing was thrown, so a silent acceptance can't pass.
  try {
    await(h.signaling->deliver(json{{"type", "answer"}, {"sdp", 1}}));
    FAIL() << "no error";
  } catch (const FormatException& e) {
    EXPECT_STREQ(e.what(), "Invalid answer.");
  }
  EXPECT_EQ(c->status(), before);
  EXPECT_TRUE(h.webRtc->acceptedAnswers.empty());
}

TEST_F(NegotiatingReceiver, AnswersARenegotiationOfferAndTakesQualityNotices) {
  // The roles are reversed here: the phone sends the offer and the receiver replies with an answer
  // over the same signaling connection.
  await(h.signaling->deliver(json{{"type", "offer"}, {"sdp", "v=0 new offer"}}));
  EXPECT_TRUE(h.log.contains("webrtc.acceptOffer v=0 new offer"));
  EXPECT_EQ(h.signaling->sent.back(), R"({"type":"answer","sdp":"v=0 answer"})");
  // Taken after the renegotiation, so the difference of one belongs to the quality notice alone:
  // listeners are told exactly once.
  int before = h.notifications;
  await(h.signaling->deliver(json{{"type", "quality"}, {"quality", "720p30"}}));
  EXPECT_EQ(c->streamQualityId(), "720p30");
  EXPECT_EQ(h.notifications, before + 1);
  // An unknown type and a message with no type at all are both ignored. The check is that neither
  // delivery throws.
  await(h.signaling->deliver(json{{"type", "mystery"}}));
  await(h.signaling->deliver(json{{"kind", "offer"}}));
}

TEST_F(NegotiatingReceiver, SendsLocalCandidatesWithNullsForMissingMembers) {
  h.webRtc->onIceCandidate(webrtc::RTCIceCandidate{"candidate:a", "0", 0});
  h.webRtc->onIceCandidate(webrtc::RTCIceCandidate{"candidate:b", std::nullopt, std::nullopt});
  // The fixture's offer plus the two candidates make at least three messages. The bound also keeps
  // the size() - 2 index below from wrapping around on a short list.
  ASSERT_GE(h.signaling->sent.size(), 3u);
  EXPECT_EQ(h.signaling->sent[h.signaling->sent.size() - 2],
            R"({"type":"candidate","candidate":"candidate:a","mid":"0","lineIndex":0})");
  EXPECT_EQ(h.signaling->sent.back(), R"({"type":"candidate","candidate":"candidate:b","mid":null,"lineIndex":null})");
}

TEST_F(NegotiatingReceiver, MapsPeerStatesToStatuses) {
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnecting);
  EXPECT_EQ(c->status().phase, LinkPhase::connecting);
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  EXPECT_EQ(c->status(), (LinkStatus{LinkRole::receiver, LinkPhase::connected, "Camera is live", {}}));
  // A closed event leaves a live status as it was, whereas the failed event that follows ends the
  // link at once, because this link had already been live.
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kClosed);
  EXPECT_EQ(c->status().phase, LinkPhase::connected);
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kFailed);
  EXPECT_EQ(c->status(), (LinkStatus{LinkRole::receiver, LinkPhase::failed, "The video link was interrupted.",
                                     "Local network connection lost"}));
}

TEST_F(NegotiatingReceiver, EventsOfAPeerFromAnEndedSessionAreIgnored) {
  auto stale = h.webRtc->onConnectionState;
  await(c->stop());
  stale(webrtc::RTCPeerConnectionState::kFailed);
  EXPECT_EQ(c->status(), LinkStatus::idle());
}

TEST_F(NegotiatingReceiver, ThePhoneLeavingWhileLiveReturnsToWaitingAndEmptiesTheVideo) {
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  auto stream = std::make_shared<webrtc::MediaStream>("remote", false);
  // The stream must also trigger a notification, since the status doesn't change when the video
  // arrives and listeners would otherwise not learn of it.
  int before = h.notifications;
  h.webRtc->onRemoteStream(stream);
  EXPECT_EQ(c->remoteRenderer().srcObject(), stream);
  EXPECT_GT(h.notifications, before);
  h.log.calls.clear();
  h.signaling->onDisconnected();
  EXPECT_EQ(c->status(),
            (LinkStatus{LinkRole::receiver, LinkPhase::waiting, "Phone disconnected. Ready to pair again.", {}}));
  EXPECT_EQ(c->remoteRenderer().srcObject(), nullptr);
  EXPECT_FALSE(h.log.contains("signaling.close"));  // endpoint left as it is
}

TEST_F(NegotiatingReceiver, ThePhoneLeavingPutsAFreshTokenOnTheListeningEndpointAndTheCode) {
  // Copied as a string because the controller replaces the token in its pairing when the phone
  // leaves.
  const std::string used = c->pairing()->token;
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  h.signaling->onDisconnected();
  // offeredTokens records tokens placed on an endpoint that is already listening, hostedTokens
  // those given when an endpoint is started. One new entry here and none there means that the code
  // changed while the endpoint stayed up.
  ASSERT_EQ(h.signaling->offeredTokens.size(), 1u);
  const std::string fresh = h.signaling->offeredTokens.back();
  EXPECT_NE(fresh, used);
  EXPECT_EQ(fresh.size(), 24u);
  EXPECT_EQ(c->pairing()->token, fresh);
  EXPECT_NE(c->pairing()->uri().find("token=" + fresh), std::string::npos);
  EXPECT_EQ(h.signaling->hostedTokens.size(), 1u);  // the endpoint was not restarted

  // The next phone pairs with it; when it leaves, the code changes again.
  h.signaling->onPeerConnected();
  EXPECT_EQ(c->status().message, "Phone found. Negotiating video\u2026");
  h.signaling->onDisconnected();
  ASSERT_EQ(h.signaling->offeredTokens.size(), 2u);
  EXPECT_NE(h.signaling->offeredTokens.back(), fresh);
  EXPECT_EQ(c->pairing()->token, h.signaling->offeredTokens.back());
}

TEST_F(NegotiatingReceiver, ASpentCodeScannedAgainIsAnnouncedForFourSeconds) {
  h.signaling->onSpentTokenPresented();
  // Taking the notice also removes it, so it is shown once; the second call finds nothing.
  EXPECT_EQ(c->takeNotice(),
            (SessionNotice{"That code was already used. Scan the new code.", std::chrono::milliseconds(4000)}));
  EXPECT_FALSE(c->takeNotice().has_value());
}

TEST_F(NegotiatingReceiver, NoMediaPathTenSecondsAfterTheAnswerFailsWithTheReasonAndOffersANewCode) {
  const std::string used = c->pairing()->token;
  await(h.signaling->deliver(json{{"type", "answer"}, {"sdp", "v=0 answer"}}));
  // ICE giving up before the limit is not the end yet: a late address may still bring it up.
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kFailed);
  EXPECT_EQ(c->status().phase, LinkPhase::connecting);
  // Stops one millisecond short of the limit and then takes the last step, which pins the failure
  // to the exact boundary. The timers haven't been advanced before, so the limit is measured from
  // the answer.
  h.timers.advance(SessionController::kMediaPathLimit - std::chrono::milliseconds(1));
  EXPECT_EQ(c->status().phase, LinkPhase::connecting);
  h.timers.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(c->status(), (LinkStatus{LinkRole::receiver, LinkPhase::failed,
                                     "No video could get through between the devices. A firewall or the Wi-Fi "
                                     "network may be blocking it.",
                                     "Local network connection lost"}));
  ASSERT_EQ(h.signaling->offeredTokens.size(), 1u);
  EXPECT_NE(c->pairing()->token, used);
  EXPECT_EQ(c->pairing()->token, h.signaling->offeredTokens.back());
  // The given-up peer's later events change nothing.
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  EXPECT_EQ(c->status().phase, LinkPhase::failed);
  // A new phone with the new code starts over.
  h.signaling->onPeerConnected();
  EXPECT_EQ(c->status().message, "Phone found. Negotiating video\u2026");
}

TEST_F(NegotiatingReceiver, ALiveLinkWhoseMediaStoppedWaitsForItAndIsInterruptedAfterTheLimit) {
  await(h.signaling->deliver(json{{"type", "answer"}, {"sdp", "v=0 answer"}}));
  h.timers.advance(std::chrono::seconds(2));
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  // Going live must have cancelled the media path limit. Two seconds of it were used up, so a
  // limit left running would fire well within this double span and end the link.
  h.timers.advance(SessionController::kMediaPathLimit * 2);
  EXPECT_EQ(c->status().message, "Camera is live");

  // A blip: the media comes back within the limit, and the link is live again by itself.
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kDisconnected);
  EXPECT_EQ(c->status(), (LinkStatus{LinkRole::receiver, LinkPhase::connecting, "Reconnecting\u2026", {}}));
  h.timers.advance(SessionController::kReconnectLimit - std::chrono::seconds(1));
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  EXPECT_EQ(c->status(), (LinkStatus{LinkRole::receiver, LinkPhase::connected, "Camera is live", {}}));
  // The media returned one second before the reconnect limit ran out. Had that limit stayed armed,
  // it would fire one second into this advance; the link staying live shows that it was cancelled.
  h.timers.advance(SessionController::kReconnectLimit);
  EXPECT_EQ(c->status().message, "Camera is live");
  EXPECT_TRUE(h.signaling->offeredTokens.empty());

  // Gone for longer than the limit: the usual failure, and a new code.
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kDisconnected);
  h.timers.advance(SessionController::kReconnectLimit - std::chrono::milliseconds(1));
  EXPECT_EQ(c->status().message, "Reconnecting\u2026");
  h.timers.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(c->status(), (LinkStatus{LinkRole::receiver, LinkPhase::failed, "The video link was interrupted.",
                                     "Local network connection lost"}));
  EXPECT_EQ(h.signaling->offeredTokens.size(), 1u);
  EXPECT_EQ(c->pairing()->token, h.signaling->offeredTokens.back());
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  EXPECT_EQ(c->status().phase, LinkPhase::failed) << "the given-up peer changes nothing";
}

// Returns an empty string for a message of another type, so a caller's length check fails with a
// readable message instead of an exception. Text that isn't JSON, or a message lacking its type,
// still throws.
std::string resumeTokenIn(const std::string& sent) {
  const json message = json::parse(sent);
  return message.at("type") == "resume" ? message.at("token").get<std::string>() : std::string();
}

TEST_F(NegotiatingReceiver, ALiveCameraWhoseSocketIsLostMayJoinAgainWithItsResumeToken) {
  const std::string code = c->pairing()->token;
  await(h.signaling->deliver(json{{"type", "answer"}, {"sdp", "v=0 answer"}}));
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  // The resume token is the last message sent once the link goes live, so the camera already holds
  // it when its socket breaks.
  const std::string resume = resumeTokenIn(h.signaling->sent.back());
  ASSERT_EQ(resume.size(), 24u) << h.signaling->sent.back();
  EXPECT_NE(resume, code);

  // The flag has to be set before the callback runs, because it is what tells a broken socket from
  // a deliberate goodbye. Set, it leads to waiting for the camera; cleared, the phone is treated
  // as gone.
  h.signaling->lost = true;
  h.signaling->onDisconnected();
  EXPECT_EQ(c->status(), (LinkStatus{LinkRole::receiver, LinkPhase::connecting, "Reconnecting\u2026", {}}));
  ASSERT_EQ(h.signaling->offeredTokens, std::vector<std::string>{resume});
  EXPECT_EQ(c->pairing()->token, code) << "the resume token is never shown";

  // The camera is back before the limit: a new negotiation, still "Reconnecting…", then live.
  h.timers.advance(SessionController::kReconnectLimit - std::chrono::seconds(1));
  // A peer was already created before the loss; clearing the log makes the wait below see only the
  // one built for the returning camera.
  h.log.calls.clear();
  h.signaling->onPeerConnected();
  ASSERT_TRUE(runUntil([&] { return h.log.contains("webrtc.createPeer"); }));
  EXPECT_EQ(c->status().message, "Reconnecting\u2026");
  // One second of the reconnect limit was left, so this goes four seconds past the old deadline.
  // The status holding shows that the camera's return ended that wait, even though the video isn't
  // up yet.
  h.timers.advance(std::chrono::seconds(5));
  EXPECT_EQ(c->status().message, "Reconnecting\u2026");
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  EXPECT_EQ(c->status(), (LinkStatus{LinkRole::receiver, LinkPhase::connected, "Camera is live", {}}));
  const std::string next = resumeTokenIn(h.signaling->sent.back());
  EXPECT_EQ(next.size(), 24u);
  EXPECT_NE(next, resume) << "each resume token is used once";
}

TEST_F(NegotiatingReceiver, ACameraThatDoesNotComeBackInTimeLeavesTheUsualGoodbyeAndANewCode) {
  await(h.signaling->deliver(json{{"type", "answer"}, {"sdp", "v=0 answer"}}));
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  h.signaling->lost = true;
  h.signaling->onDisconnected();
  h.timers.advance(SessionController::kReconnectLimit - std::chrono::milliseconds(1));
  EXPECT_EQ(c->status().message, "Reconnecting\u2026");
  h.timers.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(c->status(),
            (LinkStatus{LinkRole::receiver, LinkPhase::waiting, "Phone disconnected. Ready to pair again.", {}}));
  // Two tokens were offered in turn: the resume token when the socket was lost, then the new
  // visible code when the limit ran out. The pairing shows only the second.
  ASSERT_EQ(h.signaling->offeredTokens.size(), 2u);
  EXPECT_EQ(c->pairing()->token, h.signaling->offeredTokens.back());
}

TEST_F(NegotiatingReceiver, ACameraThatLeftOnPurposeIsNotWaitedFor) {
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  h.signaling->lost = false;
  h.signaling->onDisconnected();
  EXPECT_EQ(c->status().message, "Phone disconnected. Ready to pair again.");
}

TEST_F(NegotiatingReceiver, APhoneThatNeverBringsTheVideoUpGivesWayToANewPairingAfterTheLimit) {
  const std::string firstToken = c->pairing()->token;
  // No answer arrives in this test, so the limit that counts is the one running since the phone
  // joined in the fixture.
  h.timers.advance(SessionController::kNegotiationLimit - std::chrono::milliseconds(1));
  EXPECT_EQ(c->status().message, "Phone found. Negotiating video\u2026");
  h.log.calls.clear();
  h.timers.advance(std::chrono::milliseconds(1));
  // The new pairing's own waiting status comes first; the sentence about the phone replaces it.
  ASSERT_TRUE(runUntil([&] { return c->status().message == SessionController::kPhoneDidNotConnect; }))
      << c->status().message;
  EXPECT_EQ(c->status(), (LinkStatus{LinkRole::receiver,
                                     LinkPhase::waiting,
                                     "The phone did not finish connecting. Scan the new code to pair again.",
                                     {}}));
  EXPECT_TRUE(h.log.contains("signaling.close"));
  EXPECT_TRUE(h.log.contains("webrtc.close"));
  ASSERT_TRUE(c->pairing().has_value());
  EXPECT_NE(c->pairing()->token, firstToken);
  // This path closes the endpoint and hosts again, so the new token appears in hostedTokens. The
  // failures after an answer keep the endpoint and merely offer it another token.
  EXPECT_EQ(h.signaling->hostedTokens.back(), c->pairing()->token);
}

TEST_F(NegotiatingReceiver, AVideoThatCameUpInTimeIsNeverCutOff) {
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  h.timers.advance(SessionController::kNegotiationLimit * 3);
  // A restart would run asynchronously after the timer, so the test goes on a little longer to
  // give one the chance to show before checking that there was none.
  runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(c->status(), (LinkStatus{LinkRole::receiver, LinkPhase::connected, "Camera is live", {}}));
  EXPECT_EQ(h.signaling->hostedTokens.size(), 1u);
}

TEST(SessionControllerReceiver, TheEndpointLosingItsAddressFailsWithASentenceAndTearsDown) {
  ControllerHarness h;
  auto& c = h.readyController();
  await(c.startReceiver(LinkTransport::wifi));
  h.log.calls.clear();
  c.signaling().onEndpointLost();
  // The teardown finishes after the callback returns, so the test waits for the peer to be closed.
  // With the address gone no code could be scanned, hence no pairing remains, unlike after a lost
  // phone.
  ASSERT_TRUE(runUntil([&] { return h.log.contains("webrtc.close"); }));
  EXPECT_EQ(c.status(), (LinkStatus{LinkRole::receiver, LinkPhase::failed,
                                    "This computer left the local network. Connect to the network and try again.",
                                    "Local network connection lost"}));
  EXPECT_FALSE(c.pairing().has_value());
}

TEST(SessionControllerReceiver, ASocketClosingWhileIdleChangesNothing) {
  ControllerHarness h;
  auto& c = h.readyController();
  await(c.startReceiver(LinkTransport::wifi));
  // Kept from the running session so that its socket can report closing after the stop. The idle
  // status must not turn into the message about a disconnected phone.
  auto disconnected = h.signaling->onDisconnected;
  await(c.stop());
  disconnected();
  EXPECT_EQ(c.status(), LinkStatus::idle());
}

TEST(SessionControllerReceiver, TheOfferIsReadyBeforeThePhoneAndGoesOutFirstWithTheCandidatesGatheredMeanwhile) {
  ControllerHarness h;
  auto& c = h.readyController();
  await(c.startReceiver(LinkTransport::wifi));
  EXPECT_TRUE(h.log.contains("webrtc.createPeer"));
  EXPECT_TRUE(h.log.contains("webrtc.makeOffer"));
  ASSERT_TRUE(h.webRtc->onIceCandidate);
  h.webRtc->onIceCandidate(webrtc::RTCIceCandidate{"candidate:early", "0", 0});
  // The candidate is held back, as nobody is connected to receive it yet.
  EXPECT_TRUE(h.signaling->sent.empty());

  h.log.calls.clear();
  h.signaling->onPeerConnected();
  ASSERT_TRUE(runUntil([&] { return h.signaling->sent.size() >= 2; }));
  // The offer must come before the candidates, because the phone can't apply a candidate until it
  // has the description it belongs to.
  EXPECT_EQ(h.signaling->sent[0], R"({"type":"offer","sdp":"v=0 offer"})");
  EXPECT_EQ(h.signaling->sent[1], R"({"type":"candidate","candidate":"candidate:early","mid":"0","lineIndex":0})");
  // Nothing is built after the join.
  EXPECT_FALSE(h.log.contains("webrtc.createPeer"));
  EXPECT_FALSE(h.log.contains("webrtc.makeOffer"));
  h.webRtc->onIceCandidate(webrtc::RTCIceCandidate{"candidate:late", "0", 0});
  EXPECT_EQ(h.signaling->sent.back(), R"({"type":"candidate","candidate":"candidate:late","mid":"0","lineIndex":0})");
}

TEST(SessionControllerReceiver, AFailingOfferEndsInTheNegotiationFailure) {
  ControllerHarness h;
  auto& c = h.readyController();
  // The offer is made while the code is shown; its failure is the negotiation's, once a phone joins.
  h.webRtc->makeOfferOutcome = Outcome::failLater(webrtc::MediaException("OperationError", "No offer."));
  await(c.startReceiver(LinkTransport::wifi));
  EXPECT_EQ(c.status().message, "Scan the code with your phone");
  h.signaling->onPeerConnected();
  ASSERT_TRUE(runUntil([&] { return c.status().phase == LinkPhase::failed; }));
  EXPECT_EQ(c.status(), (LinkStatus{LinkRole::receiver, LinkPhase::failed, "The video session could not start.",
                                    "OperationError: No offer."}));
}

}  // namespace
}  // namespace tessaron::testing
