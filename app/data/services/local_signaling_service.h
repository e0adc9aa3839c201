// The WebSocket signalling link between a receiver and a camera on the local network.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/models/connection_state.h"
#include "domain/models/pairing_info.h"
#include "tessaron/platform/cancellation.h"
#include "tessaron/platform/future.h"
#include "tessaron/platform/gobject_ptr.h"
#include "tessaron/platform/liveness.h"
#include "tessaron/platform/timer.h"

namespace tessaron {

// One network interface with its IPv4 addresses as dotted text.
struct NetworkInterfaceInfo {
  std::string name;
  std::vector<std::string> ipv4Addresses;
};

// Lists the interfaces in the order the system reports them, without loopback and link-local
// addresses and without interfaces that are down or have lost their link.
using NetworkInterfaceLister = std::function<std::vector<NetworkInterfaceInfo>()>;
std::vector<NetworkInterfaceInfo> listSystemNetworkInterfaces();

// Decodes one incoming text frame: the JSON object it holds, or nothing for anything else
// (not JSON, not an object, longer than maxBytes).
std::optional<nlohmann::json> decodeSignalingFrame(std::string_view text, std::size_t maxBytes);

class LocalSignalingService {
 public:
  // Handler of every decoded message (a JSON object whose "type" names it).
  using MessageHandler = std::function<Future<void>(nlohmann::json message)>;
  using Callback = std::function<void()>;

  static constexpr int kDefaultPort = 8090;
  static constexpr const char* kPath = "/ws";
  static constexpr const char* kTokenHeader = "X-Tessaron-Token";
  static constexpr std::chrono::milliseconds kJoinTimeout{8000};
  // An SDP is a few kilobytes; anything far larger is not ours.
  static constexpr std::size_t kMaxIncomingMessageBytes = 256 * 1024;
  static constexpr const char* kNoResponse = "The receiver did not respond.";
  static constexpr const char* kNoLocalNetwork = "No local network connection was found.";
  // How often the receiver's endpoint checks that its address is still this computer's.
  static constexpr std::chrono::milliseconds kAddressCheckInterval{1000};

  explicit LocalSignalingService(int port = kDefaultPort,
                                 NetworkInterfaceLister interfaceLister = listSystemNetworkInterfaces);
  virtual ~LocalSignalingService();
  LocalSignalingService(const LocalSignalingService&) = delete;
  LocalSignalingService& operator=(const LocalSignalingService&) = delete;

  // Receiver role: opens the endpoint on the local IPv4 address and returns what to announce.
  virtual Future<PairingInfo> host(Callback onDisconnected, Callback onPeerConnected, MessageHandler onMessage,
                                   std::optional<std::string> quality, std::string token, LinkTransport transport);

  // Camera role: connects to the receiver of the pairing.
  virtual Future<void> join(Callback onDisconnected, MessageHandler onMessage, PairingInfo pairing);

  // Sends the message if a socket is attached and open; drops it otherwise. Members go out in the
  // object's own order.
  virtual void send(const nlohmann::ordered_json& message);

  // Tears everything down without calling onDisconnected; safe in any state.
  virtual Future<void> close();

  // Receiver role: the endpoint that is listening accepts the next camera with this token. A camera
  // still attached is let go without onDisconnected: its pairing is over. Nothing happens when the
  // endpoint is not listening.
  virtual void offerToken(std::string token);

  // The last socket that closed went without a close frame of the peer (its network or process went
  // away) rather than the peer leaving on purpose.
  virtual bool socketWasLost() const { return socketWasLost_; }

  // Receiver role: a refused upgrade presented a token that a camera had already used, so the
  // person holding that code can be told to scan the new one. The refusal itself looks like any
  // other.
  Callback onSpentTokenPresented;

  // Receiver role: the address the endpoint listens on is no longer this computer's (the network
  // went away). The endpoint and its socket are closed before this is called.
  Callback onEndpointLost;

 private:
  friend class LocalSignalingServiceTestAccess;

  void attachSocket(GObjectPtr<SoupWebsocketConnection> socket);
  void handleDisconnect();
  std::string localIPv4() const;
  static bool is172(std::string_view address);

  bool acceptsUpgrade(SoupServerMessage* message, GHashTable* query) const;
  bool presentsSpentToken(SoupServerMessage* message, GHashTable* query) const;
  void handleFrame(int type, GBytes* payload);
  void releaseUpgrade(SoupServerMessage* message);
  void unsubscribe();
  void dropServer();
  void checkHostedAddress();

  static void onEarlyRequest(SoupServer* server, SoupServerMessage* message, const char* path, GHashTable* query,
                             gpointer self);
  static void onWebsocket(SoupServer* server, SoupServerMessage* message, const char* path,
                          SoupWebsocketConnection* connection, gpointer self);
  static void onRequestDone(SoupServer* server, SoupServerMessage* message, gpointer self);
  static void onSocketMessage(SoupWebsocketConnection* socket, gint type, GBytes* payload, gpointer self);
  static void onSocketClosed(SoupWebsocketConnection* socket, gpointer self);
  static void onSocketError(SoupWebsocketConnection* socket, GError* error, gpointer self);

  const int port_;
  const NetworkInterfaceLister interfaceLister_;

  GObjectPtr<SoupServer> server_;
  std::vector<gulong> serverHandlers_;
  GObjectPtr<SoupWebsocketConnection> socket_;
  std::vector<gulong> subscription_;  // signal handlers on socket_
  MessageHandler onMessage_;
  Callback onPeerConnected_;
  Callback onDisconnected_;
  std::optional<std::string> token_;
  // The latest tokens cameras used up, newest last; kept across close() so an old code scanned
  // after a restart is still recognised.
  std::deque<std::string> spentTokens_;
  bool socketWasLost_ = false;
  std::string hostedAddress_;
  Timer addressWatch_;
  // The request whose upgrade passed the check and is completing; it holds the one socket slot.
  GObjectPtr<SoupServerMessage> upgrading_;
  // Cancelled by close(), so a join still connecting never attaches afterwards.
  Cancellation connecting_;
  Liveness liveness_;
};

}  // namespace tessaron
