// The test's own ends of the signalling link, written apart from the program's
// LocalSignalingService so that the interop tests do not check the program against itself:
// a phone's client socket, and the small endpoint a receiver app serves.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "domain/models/pairing_info.h"
#include "tessaron/platform/future.h"
#include "tessaron/platform/gobject_ptr.h"

namespace tessaron::testing {

// One open WebSocket carrying JSON text frames.
class SignalingSocket {
 public:
  explicit SignalingSocket(GObjectPtr<SoupWebsocketConnection> connection);
  ~SignalingSocket();
  SignalingSocket(const SignalingSocket&) = delete;
  SignalingSocket& operator=(const SignalingSocket&) = delete;

  void send(const nlohmann::json& message);
  // A normal close frame; onClosed follows when the other side has answered.
  void close();
  bool isOpen() const;

  // Messages that arrived before anyone listened are kept for the first listener.
  void listen(std::function<void(nlohmann::json)> handler);
  std::function<void(nlohmann::json)> onMessage;
  std::function<void()> onClosed;
  // The "type" of every message each way, in order.
  std::vector<std::string> sentTypes;
  std::vector<std::string> receivedTypes;

 private:
  static void messageArrived(SoupWebsocketConnection*, gint kind, GBytes* bytes, gpointer data);
  static void closedNow(SoupWebsocketConnection*, gpointer data);

  GObjectPtr<SoupWebsocketConnection> connection_;
  std::vector<gulong> handlers_;
  std::vector<nlohmann::json> unheard_;
};

// Connects as a phone does: the pairing's socket address with the token in the X-Tessaron-Token
// header as well as in the query.
Future<std::shared_ptr<SignalingSocket>> joinReceiver(PairingInfo pairing);

// A receiver app's endpoint: "/ws" on one address and port; a socket upgrade is accepted only with
// the token (header first, else the query), without an Origin, while no socket is attached, and
// only once per token. Everything else gets 401.
class ReceiverEndpoint {
 public:
  ReceiverEndpoint(const std::string& address, int port, std::string token);
  ~ReceiverEndpoint();
  ReceiverEndpoint(const ReceiverEndpoint&) = delete;
  ReceiverEndpoint& operator=(const ReceiverEndpoint&) = delete;

  // The attached socket, once a camera has joined.
  SignalingSocket* socket() const { return socket_.get(); }
  std::function<void(SignalingSocket&)> onJoined;
  int refusals = 0;

 private:
  static void earlyRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data);
  static void upgraded(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
                       gpointer data);

  GObjectPtr<SoupServer> server_;
  std::optional<std::string> token_;
  bool upgrading_ = false;
  std::unique_ptr<SignalingSocket> socket_;
};

}  // namespace tessaron::testing
