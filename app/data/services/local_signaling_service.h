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

#include "data/services/camera_page_files.h"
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

// The endpoint's second door: the phone browser's camera page and its socket. A page gets the camera
// only in a secure context, so on the local network the door speaks HTTPS with a certificate of
// the receiver's own.
struct CameraPageDoor {
  static constexpr int kDefaultPort = 8091;
  // The first free port from firstPort on is used.
  int firstPort = kDefaultPort;
  int portsToTry = 16;
  // The certificate for the address the door listens on.
  std::function<GObjectPtr<GTlsCertificate>(const std::string& address)> certificate;
  CameraPageFiles files;
};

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
  static constexpr const char* kPageUnavailable =
      "The phone browser cannot connect to this computer right now. Use the Tessaron app, or start the "
      "receiver again.";
  // How often the receiver's endpoint checks that its address is still this computer's.
  static constexpr std::chrono::milliseconds kAddressCheckInterval{1000};

  // cameraPage: the browser door that host() opens beside the endpoint; none without it.
  explicit LocalSignalingService(int port = kDefaultPort,
                                 NetworkInterfaceLister interfaceLister = listSystemNetworkInterfaces,
                                 std::optional<CameraPageDoor> cameraPage = std::nullopt);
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

  // Receiver role: the camera page's origin ("https://HOST:PORT") while its door is open.
  const std::optional<std::string>& cameraPageOrigin() const { return cameraPageOrigin_; }
  // Receiver role: why the camera page's door did not open (empty while it is open or not wanted).
  const std::string& cameraPageProblem() const { return cameraPageProblem_; }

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

  // requiredOrigin: the one Origin a browser's socket must carry; none: no Origin at all.
  bool acceptsUpgrade(SoupServerMessage* message, GHashTable* query,
                      const std::optional<std::string>& requiredOrigin) const;
  void openCameraPage(const std::string& address);
  GObjectPtr<SoupServer> listenForCameraPage(GInetAddress* address, GTlsCertificate* certificate, int& port);
  void watchRequests(SoupServer* server, std::vector<gulong>& handlers);
  bool presentsSpentToken(SoupServerMessage* message, GHashTable* query) const;
  // The check of an upgrade at either door: refused alike (and a spent code told), or given the slot.
  void screenUpgrade(SoupServerMessage* message, GHashTable* query, bool doorOpen,
                     const std::optional<std::string>& requiredOrigin);
  void handleFrame(int type, GBytes* payload);
  void releaseUpgrade(SoupServerMessage* message);
  void unsubscribe();
  void dropServer();
  void checkHostedAddress();

  static void onPageEarlyRequest(SoupServer* server, SoupServerMessage* message, const char* path, GHashTable* query,
                                 gpointer self);
  static void onPageRequest(SoupServer* server, SoupServerMessage* message, const char* path, GHashTable* query,
                            gpointer self);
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
  const std::optional<CameraPageDoor> cameraPage_;

  GObjectPtr<SoupServer> server_;
  std::vector<gulong> serverHandlers_;
  GObjectPtr<SoupServer> pageServer_;
  std::vector<gulong> pageServerHandlers_;
  std::optional<std::string> cameraPageOrigin_;
  std::string cameraPageProblem_;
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
