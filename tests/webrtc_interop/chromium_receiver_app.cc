/*
 * Plays the receiving side of the signalling protocol, with a Chromium page as its peer
 * connection. A camera that joins the endpoint triggers the offer; after that, messages from its
 * socket become calls on the page, and the page's answers and candidates go back over that socket.
 * Failures inside these handlers land in errors.
 */
#include "chromium_receiver_app.h"

#include <glib.h>

#include <utility>

#include "tessaron/testing/async_test.h"

namespace tessaron::testing {

using nlohmann::json;

ChromiumReceiver::ChromiumReceiver(Chromium& browser, std::string codec, const std::string& address, bool withSound)
    : browser_(browser), codec_(std::move(codec)), withSound_(withSound), endpoint_(address, kPort, kToken) {
  browser_.onPageEvent = [this](const json& event) {
    // Other events, and candidates that find no socket to carry them, are dropped.
    if (event.value("type", "") != "candidate" || !endpoint_.socket()) return;
    endpoint_.socket()->send(json{{"type", "candidate"},
                                  {"candidate", event["candidate"]},
                                  {"mid", event["mid"]},
                                  {"lineIndex", event["lineIndex"]}});
  };
  endpoint_.onJoined = [this](SignalingSocket& socket) {
    joinedUs_ = g_get_monotonic_time();
    // Set before the offer goes out, so the camera's answer finds a handler.
    socket.onMessage = [this](json message) { errors.watch(handle(std::move(message))); };
    errors.watch(offer());
  };
}

// The browser is borrowed and may outlive this object, so the callback that captured this is
// removed.
ChromiumReceiver::~ChromiumReceiver() { browser_.onPageEvent = nullptr; }

// Call only once a camera has joined. The new quality shows in streamQuality when the camera's own
// message names it, not on return.
void ChromiumReceiver::requestQuality(const std::string& quality) {
  endpoint_.socket()->send(json{{"type", "request_quality"}, {"quality", quality}});
}

json ChromiumReceiver::receivedVideo() { return await(browser_.call("receivedVideo"), std::chrono::seconds(30)); }
json ChromiumReceiver::receivedAudio() { return await(browser_.call("receivedAudio"), std::chrono::seconds(30)); }

Future<void> ChromiumReceiver::offer() {
  // Operands of co_await are named: GCC 12 may destroy temporaries inside them twice.
  const json kinds = withSound_ ? json::array({"audio", "video"}) : json::array({"video"});
  auto offering = browser_.call("startReceiver", json::array({"video/" + codec_, kinds}));
  json sdp = co_await offering;
  endpoint_.socket()->send(json{{"type", "offer"}, {"sdp", sdp}});
}

Future<void> ChromiumReceiver::handle(json message) {
  const std::string type = message.value("type", "");
  if (type == "answer") {
    if (message["quality"].is_string()) streamQuality_ = message["quality"];
    auto accepting = browser_.call("acceptAnswer", json::array({message["sdp"]}));
    co_await accepting;
    // Flushed only after acceptAnswer has finished, as a peer connection refuses candidates while
    // it has no remote description.
    auto flushing = candidates_.remoteDescriptionSet();
    co_await flushing;
  } else if (type == "offer") {
    auto answering = browser_.call("answerRenegotiation", json::array({message["sdp"]}));
    json answer = co_await answering;
    endpoint_.socket()->send(json{{"type", "answer"}, {"sdp", answer}});
  } else if (type == "quality") {
    if (message["quality"].is_string()) streamQuality_ = message["quality"];
  } else if (type == "candidate") {
    auto adding = candidates_.add(std::move(message));
    co_await adding;
  }
}

}  // namespace tessaron::testing
