/*
 * Exchanges JSON messages with one peer over a WebSocket, either as the hosting side, with an
 * optional HTTPS server for the camera page, or as the joining side. A hosted request is screened
 * first, holds the single upgrading_ slot, and then reaches attachSocket(); a join gets there
 * through connectWebsocket(). From then on both sides share handleFrame() for incoming text and
 * handleDisconnect() for the end. Attaching spends token_, so another peer needs offerToken() or a
 * new host(). Both host() and join() begin with close(), and coroutines check the liveness token
 * after waiting before they touch members.
 */
#include "data/services/local_signaling_service.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>
#include <vector>

#include "data/services/door_checks.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/gio_async.h"
#include "tessaron/platform/log.h"
#include "tessaron/platform/timer.h"

namespace tessaron {

namespace {

// Frames above the message limit but below this are dropped with a log line; anything larger makes
// libsoup fail the socket before it buffers more.
constexpr guint64 kHardFrameLimit = 4 * LocalSignalingService::kMaxIncomingMessageBytes;
// A peer that never answers our close frame must not hold up a teardown.
constexpr std::chrono::milliseconds kCloseWait{1000};
// Enough for the codes a person may still hold after a few pairings.
constexpr std::size_t kRememberedSpentTokens = 8;

// Frames that reach a joined socket before the joining coroutine resumes and attaches it: the
// receiver sends its offer the moment the socket opens, and libsoup reads at once.
struct EarlyFrames {
  static constexpr const char* kKey = "tessaron-early-frames";
  gulong handler = 0;
  std::vector<std::pair<int, GBytes*>> frames;
  ~EarlyFrames() {
    for (auto& frame : frames) g_bytes_unref(frame.second);
  }
};

// The socket owns the buffer through its object data, so the frames are freed with a socket that
// is never attached.
void keepEarlyFrames(SoupWebsocketConnection* socket) {
  auto* early = new EarlyFrames;
  early->handler = g_signal_connect(
      socket, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* payload, gpointer data) {
        if (payload == nullptr) return;
        // The payload belongs to the signal emission; the extra reference keeps it until the
        // replay and is dropped in the destructor.
        static_cast<EarlyFrames*>(data)->frames.emplace_back(type, g_bytes_ref(payload));
      }),
      early);
  g_object_set_data_full(G_OBJECT(socket), EarlyFrames::kKey, early,
                         [](gpointer data) { delete static_cast<EarlyFrames*>(data); });
}

// Stealing hands the buffer over without running its delete function. The handler must go at the
// same time, since it would otherwise write into freed memory. The result is null for hosted
// sockets, which never get a buffer.
std::unique_ptr<EarlyFrames> takeEarlyFrames(SoupWebsocketConnection* socket) {
  auto* early = static_cast<EarlyFrames*>(g_object_steal_data(G_OBJECT(socket), EarlyFrames::kKey));
  if (early) g_signal_handler_disconnect(socket, early->handler);
  return std::unique_ptr<EarlyFrames>(early);
}

// The token of an upgrade request: the header, or the query parameter when the header is absent.
std::optional<std::string> presentedToken(SoupServerMessage* message, GHashTable* query) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  // A header that is present wins even when it is wrong; the query is not tried as a second
  // chance.
  if (const char* header = soup_message_headers_get_list(headers, LocalSignalingService::kTokenHeader)) return header;
  if (query != nullptr) {
    if (const auto* value = static_cast<const char*>(g_hash_table_lookup(query, "token"))) return value;
  }
  return std::nullopt;
}

// Text that GIO cannot parse as an address falls back to the "127." prefix test.
bool isLoopbackAddress(const std::string& address) {
  GObjectPtr<GInetAddress> inet = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_from_string(address.c_str()));
  if (inet) return g_inet_address_get_is_loopback(inet.get());
  return address.starts_with("127.");
}

// With a null instance the ids are merely forgotten. Ids that are no longer connected are skipped,
// because disconnecting them would make GLib print a warning.
void disconnectAll(gpointer instance, std::vector<gulong>& handlers) {
  for (gulong id : handlers) {
    if (instance != nullptr && g_signal_handler_is_connected(instance, id)) g_signal_handler_disconnect(instance, id);
  }
  handlers.clear();
}

// Sends a normal close and completes when the socket reports closed, or after kCloseWait.
Future<void> closeSocket(GObjectPtr<SoupWebsocketConnection> socket) {
  if (!socket || soup_websocket_connection_get_state(socket.get()) == SOUP_WEBSOCKET_STATE_CLOSED) {
    return Future<void>::value();
  }
  // The closed signal and the timer race; whichever comes first switches the other off in
  // finish(), so done completes once.
  struct Wait {
    Completer<void> done;
    GObjectPtr<SoupWebsocketConnection> socket;
    gulong handler = 0;
    Timer limit;
    void finish() {
      if (handler != 0) g_signal_handler_disconnect(socket.get(), std::exchange(handler, 0));
      limit.cancel();
      done.complete();
    }
  };
  auto wait = std::make_shared<Wait>();
  wait->socket = socket;
  // The signal handler holds the Wait alive until it is disconnected in finish().
  wait->handler = g_signal_connect_data(
      socket.get(), "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
        // A copy is needed: finish() disconnects this handler, which deletes the shared pointer
        // that data points to.
        auto keep = *static_cast<std::shared_ptr<Wait>*>(data);
        keep->finish();
      }),
      new std::shared_ptr<Wait>(wait),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Wait>*>(data); }, GConnectFlags(0));
  wait->limit = Timer::once(kCloseWait, [weak = std::weak_ptr<Wait>(wait)] {
    // Held weakly because the timer is itself a member of Wait; a strong pointer would be a cycle.
    if (auto keep = weak.lock()) keep->finish();
  });
  auto future = wait->done.future();
  // Asked for after the handler and the timer are set, so the closed signal cannot be missed.
  soup_websocket_connection_close(socket.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  return future;
}

// Opens the client socket, failing with kNoResponse when it is not up within the limit.
Future<GObjectPtr<SoupWebsocketConnection>> connectWebsocket(const std::string& uri, const std::string& token,
                                                             const Cancellation& cancellation,
                                                             std::chrono::milliseconds limit) {
  SoupMessage* request = soup_message_new("GET", uri.c_str());
  if (request == nullptr) {
    return Future<GObjectPtr<SoupWebsocketConnection>>::failed(SocketException("The receiver address is not valid."));
  }
  GObjectPtr<SoupMessage> message = GObjectPtr<SoupMessage>::adopt(request);
  // libsoup refuses header values with line breaks; such a token can only travel in the query.
  if (token.find_first_of("\r\n", 0) == std::string::npos && token.find('\0') == std::string::npos) {
    soup_message_headers_replace(soup_message_get_request_headers(request), LocalSignalingService::kTokenHeader,
                                 token.c_str());
  }

  // Everything one connection attempt needs until its result is in. It is handed to the
  // asynchronous call as a raw pointer, and the completion callback takes it back into a
  // unique_ptr.
  struct Attempt {
    Completer<GObjectPtr<SoupWebsocketConnection>> done;
    GObjectPtr<SoupSession> session;
    Cancellation cancellation;
    gulong cancelHandler = 0;
    Timer limit;
    // Ends the link from the caller's cancellable, so a later close() no longer reaches a finished
    // attempt.
    ~Attempt() { g_cancellable_disconnect(cancellation.gCancellable(), cancelHandler); }
  };
  auto* attempt = new Attempt{};
  attempt->session = GObjectPtr<SoupSession>::adopt(soup_session_new());
  // A link on the local network never goes through a proxy.
  soup_session_set_proxy_resolver(attempt->session.get(), nullptr);
  attempt->cancellation = cancellation;
  // A private cancellable, so that giving up here does not look like the caller's close().
  auto ownCancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  // Passes a cancel by the caller on to the private cancellable. If the caller's is already
  // cancelled, GIO runs the callback at once and returns 0. The handler owns a reference of its
  // own, released by g_object_unref.
  attempt->cancelHandler = g_cancellable_connect(
      cancellation.gCancellable(),
      G_CALLBACK(+[](GCancellable*, gpointer data) { g_cancellable_cancel(static_cast<GCancellable*>(data)); }),
      g_object_ref(ownCancellable.get()), g_object_unref);
  auto future = attempt->done.future();
  // Measured in milliseconds: a seconds timer may fire up to a second late.
  attempt->limit = Timer::once(limit, [done = attempt->done, cancellable = ownCancellable]() mutable {
    // The error goes in before the cancel, so the completion callback finds done completed and the
    // caller sees kNoResponse, not a cancelled operation.
    done.completeError(SocketException(LocalSignalingService::kNoResponse));
    g_cancellable_cancel(cancellable.get());
  });
  soup_session_websocket_connect_async(
      attempt->session.get(), request, nullptr, nullptr, G_PRIORITY_DEFAULT, ownCancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
        attempt->limit.cancel();
        GError* error = nullptr;
        // The result is fetched even when it comes too late, since it may hold a socket or an
        // error that has to be released.
        auto socket = GObjectPtr<SoupWebsocketConnection>::adopt(
            soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error));
        if (attempt->done.isCompleted()) {
          // Too late: the limit has already failed the join.
          if (error != nullptr) g_error_free(error);
          if (socket) soup_websocket_connection_close(socket.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
          return;
        }
        if (error != nullptr) {
          GErrorPtr owned(error);
          // Tells a cancel by the caller from a network failure; both arrive here as an error.
          if (attempt->cancellation.isCancelled()) {
            attempt->done.completeError(CancelledException());
          } else {
            attempt->done.completeError(SocketException(error->message));
          }
          return;
        }
        // Has to happen in this same callback: back in the main loop, libsoup could deliver a
        // frame before anyone listens.
        keepEarlyFrames(socket.get());
        attempt->done.complete(std::move(socket));
      },
      attempt);
  return future;
}

// The port the server really listens on (the asked one may be 0).
int listeningPort(SoupServer* server, int asked) {
  // Stays the answer when there is no listener or its address cannot be read. With 0 asked, the
  // system picks a free port and the socket's own address tells which.
  int port = asked;
  GSList* listeners = soup_server_get_listeners(server);
  if (listeners != nullptr) {
    GError* addressError = nullptr;
    auto local =
        GObjectPtr<GSocketAddress>::adopt(g_socket_get_local_address(G_SOCKET(listeners->data), &addressError));
    if (local) port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
    if (addressError != nullptr) g_error_free(addressError);
  }
  // The list belongs to the caller, its sockets to the server, so the elements are not released.
  g_slist_free(listeners);
  return port;
}

// Keeps the handler object alive until its result is in: a coroutine lambda's captures live in the
// lambda object, which a later host/join/close may replace while the handler still waits.
Future<void> runHandler(std::shared_ptr<const LocalSignalingService::MessageHandler> handler, nlohmann::json message) {
  co_await (*handler)(std::move(message));
}

}  // namespace

std::vector<NetworkInterfaceInfo> listSystemNetworkInterfaces() {
  std::vector<NetworkInterfaceInfo> interfaces;
  ifaddrs* list = nullptr;
  // A failed query looks like a computer without a network: the list is empty.
  if (getifaddrs(&list) != 0) return interfaces;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs() yields one entry per address, and entries without an address have a null
    // pointer here.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_RUNNING) == 0) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    // In host byte order the first number of the address sits in the top 8 bits, so shifting by 24
    // leaves it alone, and shifting by 16 leaves the first two: 0xA9FE is 169.254.
    const uint32_t host = ntohl(in->sin_addr.s_addr);
    if ((host >> 24) == 127 || (host >> 16) == 0xA9FE) continue;  // loopback, link-local
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr) continue;
    // Joins the entries of one interface under its name, in the order first seen. localIPv4()
    // takes the first match, so this order decides between equal candidates.
    auto found = std::find_if(interfaces.begin(), interfaces.end(),
                              [&](const NetworkInterfaceInfo& i) { return i.name == entry->ifa_name; });
    if (found == interfaces.end()) {
      interfaces.push_back({entry->ifa_name, {}});
      found = interfaces.end() - 1;
    }
    found->ipv4Addresses.emplace_back(text);
  }
  freeifaddrs(list);
  return interfaces;
}

// The size is checked before parsing, and parsing reports errors without throwing. Valid JSON that
// is not an object, such as 5 or [1,2], is turned away as well.
std::optional<nlohmann::json> decodeSignalingFrame(std::string_view text, std::size_t maxBytes) {
  if (text.size() > maxBytes) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

LocalSignalingService::LocalSignalingService(int port, NetworkInterfaceLister interfaceLister,
                                             std::optional<CameraPageDoor> cameraPage)
    : port_(port), interfaceLister_(std::move(interfaceLister)), cameraPage_(std::move(cameraPage)) {}

// Liveness ends first, so a coroutine that resumes later leaves without touching members. Signals
// are cut before the close, which keeps onDisconnected_ from running during destruction, and the
// close frame is not waited for.
LocalSignalingService::~LocalSignalingService() {
  liveness_.end();
  connecting_.cancel();
  unsubscribe();
  if (socket_ && soup_websocket_connection_get_state(socket_.get()) == SOUP_WEBSOCKET_STATE_OPEN) {
    soup_websocket_connection_close(socket_.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
  }
  socket_.reset();
  dropServer();
}

// Ends the previous session, then listens on the local address and returns what a peer needs to
// connect. The callbacks are stored after close() so that the teardown belongs wholly to the old
// session.
Future<PairingInfo> LocalSignalingService::host(Callback onDisconnected, Callback onPeerConnected,
                                                MessageHandler onMessage, std::optional<std::string> quality,
                                                std::string token, LinkTransport transport) {
  auto alive = liveness_.token();
  co_await close();
  if (!alive) throw CancelledException();
  onMessage_ = std::move(onMessage);
  onPeerConnected_ = std::move(onPeerConnected);
  onDisconnected_ = std::move(onDisconnected);
  token_ = std::move(token);

  // Throws when there is no usable address, before any server exists.
  const std::string bindAddress = localIPv4();
  auto inet = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_from_string(bindAddress.c_str()));
  if (!inet) throw SocketException(kNoLocalNetwork);
  auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(inet.get(), static_cast<guint16>(port_)));

  auto server = GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
  // libsoup checks the payload limit on the wire, not after inflating: a small compressed frame could
  // grow without bound. Signalling messages are small, so they travel uncompressed.
  soup_server_remove_websocket_extension(server.get(), SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
  // The same check runs for every path: "/ws" has its own handler record, everything else the default.
  soup_server_add_early_handler(server.get(), nullptr, &LocalSignalingService::onEarlyRequest, this, nullptr);
  soup_server_add_early_handler(server.get(), kPath, &LocalSignalingService::onEarlyRequest, this, nullptr);
  // Reached after the early handler has let the request pass; a refused request does not get this
  // far.
  soup_server_add_websocket_handler(server.get(), kPath, nullptr, nullptr, &LocalSignalingService::onWebsocket, this,
                                    nullptr);
  GError* error = nullptr;
  if (!soup_server_listen(server.get(), address.get(), SoupServerListenOptions(0), &error)) {
    soup_server_disconnect(server.get());
    throwIfError(error);
  }
  // Stored once listening has succeeded, since offerToken() takes a set server_ to mean that a
  // session is being hosted.
  server_ = std::move(server);
  watchRequests(server_.get(), serverHandlers_);

  const int actualPort = listeningPort(server_.get(), port_);

  hostedAddress_ = bindAddress;
  // A page that cannot open is noted in cameraPageProblem_ and does not stop the signalling
  // endpoint.
  if (cameraPage_) openCameraPage(bindAddress);
  addressWatch_ = Timer::periodic(kAddressCheckInterval, [this] { checkHostedAddress(); });

  PairingInfo pairing;
  pairing.host = localIPv4();
  pairing.port = actualPort;
  pairing.token = *token_;
  pairing.transport = transport;
  pairing.quality = std::move(quality);
  co_return pairing;
}

// Connects to a hosting peer and attaches the socket, after ending whatever session was there.
Future<void> LocalSignalingService::join(Callback onDisconnected, MessageHandler onMessage, PairingInfo pairing) {
  auto alive = liveness_.token();
  co_await close();
  if (!alive) throw CancelledException();
  onMessage_ = std::move(onMessage);
  onDisconnected_ = std::move(onDisconnected);
  // A copy, because close() cancels connecting_ and then puts a new one in its place. The copy
  // still refers to the cancelled one, so this join notices.
  const Cancellation cancellation = connecting_;
  GObjectPtr<SoupWebsocketConnection> socket =
      co_await connectWebsocket(pairing.websocketUri(), pairing.token, cancellation, kJoinTimeout);
  // The socket may have opened just as the object was destroyed or close() was called; it is then
  // shut instead of attached. The object's own members are out of reach in the first case.
  if (!alive || cancellation.isCancelled()) {
    soup_websocket_connection_close(socket.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    throw CancelledException();
  }
  attachSocket(std::move(socket));
}

// A message sent while no socket is open is dropped silently; there is no queue.
void LocalSignalingService::send(const nlohmann::ordered_json& message) {
  if (!socket_ || soup_websocket_connection_get_state(socket_.get()) != SOUP_WEBSOCKET_STATE_OPEN) return;
  // Invalid UTF-8 is replaced by the Unicode replacement character, where the default handling
  // would throw.
  const std::string text = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  soup_websocket_connection_send_text(socket_.get(), text.c_str());
}

// Cancels a running join, closes the socket with a bounded wait, then takes the servers down. The
// peer's closing is not reported through onDisconnected_, because the signals are cut first.
Future<void> LocalSignalingService::close() {
  auto alive = liveness_.token();
  connecting_.cancel();
  connecting_ = Cancellation();
  // Must come before the move below: it disconnects the handlers from socket_.
  unsubscribe();
  GObjectPtr<SoupWebsocketConnection> socket = std::move(socket_);
  socket_ = {};
  co_await closeSocket(std::move(socket));
  // The wait can last until kCloseWait, and the object may be gone by then.
  if (!alive) co_return;
  dropServer();
  token_.reset();
}

// Swaps the token of a running host without restarting its servers, so address and port stay the
// same. A current peer is dropped without a call to onDisconnected_; without a server nothing
// happens.
void LocalSignalingService::offerToken(std::string token) {
  if (!server_) return;
  unsubscribe();
  if (socket_ && soup_websocket_connection_get_state(socket_.get()) == SOUP_WEBSOCKET_STATE_OPEN) {
    soup_websocket_connection_close(socket_.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  }
  socket_.reset();
  // An upgrade that passed with the old token must not attach now.
  upgrading_.reset();
  token_ = std::move(token);
}

// The one place where a socket becomes the current one, for both sides.
void LocalSignalingService::attachSocket(GObjectPtr<SoupWebsocketConnection> socket) {
  if (token_) {
    // A token admits one peer. It is remembered so that a later visitor holding it can be
    // recognised; with eight remembered, a ninth pushes out the oldest. On the joining side
    // close() has already cleared token_, so nothing is added.
    spentTokens_.push_back(std::move(*token_));
    if (spentTokens_.size() > kRememberedSpentTokens) spentTokens_.pop_front();
  }
  token_.reset();
  // Clears the handlers of the earlier socket while socket_ still names it.
  unsubscribe();
  socket_ = std::move(socket);
  soup_websocket_connection_set_max_incoming_payload_size(socket_.get(), kHardFrameLimit);
  subscription_.push_back(
      g_signal_connect(socket_.get(), "message", G_CALLBACK(&LocalSignalingService::onSocketMessage), this));
  subscription_.push_back(
      g_signal_connect(socket_.get(), "closed", G_CALLBACK(&LocalSignalingService::onSocketClosed), this));
  subscription_.push_back(
      g_signal_connect(socket_.get(), "error", G_CALLBACK(&LocalSignalingService::onSocketError), this));
  // Kept for comparison: the replay below stops as soon as socket_ is a different one.
  SoupWebsocketConnection* attached = socket_.get();
  // The live handlers are connected by now and the buffer's is removed here, so a frame goes to
  // one of them. The replay runs before returning to the main loop, ahead of frames still to
  // arrive.
  if (std::unique_ptr<EarlyFrames> early = takeEarlyFrames(attached)) {
    for (const auto& [type, payload] : early->frames) {
      // A handler may have closed the socket meanwhile; what followed is not for it.
      if (socket_.get() != attached) break;
      handleFrame(type, payload);
    }
  }
}

void LocalSignalingService::handleDisconnect() {
  if (socket_) {
    // Read before the socket is released. Codes 1000 and 1001 mean that the peer left on purpose;
    // anything else, a missing close code included, counts as lost.
    const gushort code = soup_websocket_connection_get_close_code(socket_.get());
    socketWasLost_ = code != SOUP_WEBSOCKET_CLOSE_NORMAL && code != SOUP_WEBSOCKET_CLOSE_GOING_AWAY;
  }
  token_.reset();
  // Removes the handlers of both end signals, so an error followed by a close is reported once.
  unsubscribe();
  socket_.reset();
  // Called through a copy and last, since the callback may start a new session that replaces
  // onDisconnected_.
  if (auto callback = onDisconnected_) callback();
}

// Two passes: private ranges first over all interfaces, then any address that is not loopback. A
// public address on the first interface thus loses to a "10." address on the second. Throws when
// neither pass finds one.
std::string LocalSignalingService::localIPv4() const {
  const std::vector<NetworkInterfaceInfo> interfaces =
      interfaceLister_ ? interfaceLister_() : std::vector<NetworkInterfaceInfo>{};
  for (const auto& networkInterface : interfaces) {
    for (const auto& address : networkInterface.ipv4Addresses) {
      if (isLoopbackAddress(address)) continue;
      if (address.starts_with("192.168.") || address.starts_with("10.") || is172(address)) return address;
    }
  }
  for (const auto& networkInterface : interfaces) {
    for (const auto& address : networkInterface.ipv4Addresses) {
      if (!isLoopbackAddress(address)) return address;
    }
  }
  throw SocketException(kNoLocalNetwork);
}

bool LocalSignalingService::is172(std::string_view address) {
  const std::size_t firstDot = address.find('.');
  if (firstDot == std::string_view::npos || address.substr(0, firstDot) != "172") return false;
  std::string_view second = address.substr(firstDot + 1);
  second = second.substr(0, second.find('.'));
  if (!second.empty() && second.front() == '+') second.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(second.data(), second.data() + second.size(), value);
  if (second.empty() || error != std::errc() || end != second.data() + second.size()) return false;
  return value >= 16 && value <= 31;
}

bool LocalSignalingService::acceptsUpgrade(SoupServerMessage* message, GHashTable* query,
                                           const std::optional<std::string>& requiredOrigin) const {
  GUri* uri = soup_server_message_get_uri(message);
  // An exact match is needed here because one early handler sees all paths and libsoup also passes
  // paths below the registered one to the "/ws" handler.
  if (uri == nullptr || std::string_view(g_uri_get_path(uri)) != kPath) return false;

  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  const std::optional<std::string> presented = presentedToken(message, query);
  // Every check runs, so a refusal takes the same path whatever its reason.
  bool accepted = presented.has_value() && token_.has_value();
  // The call stands left of the && so that it runs even when a token is missing. An absent token_
  // becomes an empty string, which sameToken() refuses.
  accepted = sameToken(presented.value_or(""), token_.value_or("")) && accepted;
  // One peer at a time: an attached socket or an upgrade still under way closes the door to
  // others.
  accepted = !socket_ && !upgrading_ && accepted;
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  // Browsers send an Origin with a WebSocket request. The plain endpoint takes requests without
  // one; the page's door takes the page's own origin and nothing else.
  const bool originAllowed = requiredOrigin ? origin != nullptr && *requiredOrigin == origin : origin == nullptr;
  accepted = originAllowed && accepted;
  accepted = soup_websocket_server_check_handshake(message, nullptr, nullptr, nullptr, nullptr) && accepted;
  return accepted;
}

bool LocalSignalingService::presentsSpentToken(SoupServerMessage* message, GHashTable* query) const {
  const std::optional<std::string> presented = presentedToken(message, query);
  if (!presented) return false;
  bool spent = false;
  // No early exit on a match, so the number of comparisons does not tell which token matched.
  for (const std::string& used : spentTokens_) spent = sameToken(*presented, used) || spent;
  return spent;
}

void LocalSignalingService::screenUpgrade(SoupServerMessage* message, GHashTable* query, bool doorOpen,
                                          const std::optional<std::string>& requiredOrigin) {
  if (!doorOpen || !acceptsUpgrade(message, query, requiredOrigin)) {
    // Looked up before the refusal, reported after it: the visitor gets the same answer whether or
    // not the token was once valid.
    const bool spent = presentsSpentToken(message, query);
    // A status set in an early handler makes libsoup skip the later handlers for this request. An
    // accepted message is left untouched and goes on to the handshake.
    refuseUpgrade(message);
    if (Callback report = onSpentTokenPresented; spent && report) report();
    return;
  }
  // Holds the one slot until this upgrade attaches or fails.
  upgrading_ = GObjectPtr<SoupServerMessage>::retain(message);
}

void LocalSignalingService::onEarlyRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable* query,
                                           gpointer data) {
  static_cast<LocalSignalingService*>(data)->screenUpgrade(message, query, true, std::nullopt);
}

void LocalSignalingService::onPageEarlyRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable* query,
                                               gpointer data) {
  auto* self = static_cast<LocalSignalingService*>(data);
  // The origin doubles as the open sign: openCameraPage() sets it once the server listens, and
  // dropServer() clears it.
  self->screenUpgrade(message, query, self->cameraPageOrigin_.has_value(), self->cameraPageOrigin_);
}

void LocalSignalingService::onPageRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                                          gpointer data) {
  auto* self = static_cast<LocalSignalingService*>(data);
  // cameraPage_ holds a value here, because the page server is created only when it does.
  self->cameraPage_->files.respond(message, path);
}

// Needs a TLS back end, a certificate for this address and a free port, in that order. A failure
// is logged in detail, while cameraPageProblem_ gets one fixed text.
void LocalSignalingService::openCameraPage(const std::string& address) {
  cameraPageProblem_.clear();
  try {
    if (!g_tls_backend_supports_tls(g_tls_backend_get_default())) {
      debugLog("The camera page needs TLS, and GLib has no TLS back end (glib-networking).");
      throw Exception(kPageUnavailable);
    }
    GObjectPtr<GTlsCertificate> certificate = cameraPage_->certificate(address);
    auto inet = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_from_string(address.c_str()));
    int port = 0;
    pageServer_ = listenForCameraPage(inet.get(), certificate.get(), port);
    // Built with the port really bound, since acceptsUpgrade() compares it character by character
    // with the browser's header.
    cameraPageOrigin_ = "https://" + address + ":" + std::to_string(port);
  } catch (const Exception& error) {
    debugLog(std::string("The camera page's door stays shut: ") + error.what());
    cameraPageProblem_ = kPageUnavailable;
  }
}

GObjectPtr<SoupServer> LocalSignalingService::listenForCameraPage(GInetAddress* address, GTlsCertificate* certificate,
                                                                  int& port) {
  auto server = GObjectPtr<SoupServer>::adopt(soup_server_new("tls-certificate", certificate, nullptr));
  soup_server_remove_websocket_extension(server.get(), SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
  soup_server_add_early_handler(server.get(), kPath, &LocalSignalingService::onPageEarlyRequest, this, nullptr);
  soup_server_add_websocket_handler(server.get(), kPath, nullptr, nullptr, &LocalSignalingService::onWebsocket, this,
                                    nullptr);
  soup_server_add_handler(server.get(), nullptr, &LocalSignalingService::onPageRequest, this, nullptr);
  const int first = cameraPage_->firstPort;
  // The range is inclusive: first port 8000 with 3 tries gives 8000 to 8002, and a count of 0 or
  // less still gives one try. First port 0 makes a single attempt, where the system chooses.
  const int last = first == 0 ? 0 : first + std::max(cameraPage_->portsToTry, 1) - 1;
  for (int candidate = first; candidate <= last; ++candidate) {
    auto socketAddress =
        GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(address, static_cast<guint16>(candidate)));
    GError* error = nullptr;
    if (soup_server_listen(server.get(), socketAddress.get(), SOUP_SERVER_LISTEN_HTTPS, &error)) {
      port = listeningPort(server.get(), candidate);
      watchRequests(server.get(), pageServerHandlers_);
      return server;
    }
    const bool taken = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
    debugLog(std::string("Camera page port ") + std::to_string(candidate) + ": " + error->message);
    g_error_free(error);
    // Another port helps only when this one is in use; any other error ends the search.
    if (!taken) break;
  }
  soup_server_disconnect(server.get());
  throw Exception(kPageUnavailable);
}

// Both outcomes are watched: an upgrade that is aborted has to free the slot too, or later peers
// would be refused until a new token is offered or hosting ends.
void LocalSignalingService::watchRequests(SoupServer* server, std::vector<gulong>& handlers) {
  handlers.push_back(
      g_signal_connect(server, "request-finished", G_CALLBACK(&LocalSignalingService::onRequestDone), this));
  handlers.push_back(
      g_signal_connect(server, "request-aborted", G_CALLBACK(&LocalSignalingService::onRequestDone), this));
}

void LocalSignalingService::onRequestDone(SoupServer*, SoupServerMessage* message, gpointer data) {
  static_cast<LocalSignalingService*>(data)->releaseUpgrade(message);
}

void LocalSignalingService::releaseUpgrade(SoupServerMessage* message) {
  // Compares identity, so other requests that finish meanwhile, such as those for page files,
  // leave the reservation alone.
  if (upgrading_.get() == message) upgrading_.reset();
}

void LocalSignalingService::onWebsocket(SoupServer*, SoupServerMessage* message, const char*,
                                        SoupWebsocketConnection* connection, gpointer data) {
  auto* self = static_cast<LocalSignalingService*>(data);
  // Read before the slot is released on the next line. It is false when offerToken() has cleared
  // the slot since the check, and the connection is then closed.
  const bool reserved = self->upgrading_.get() == message;
  self->releaseUpgrade(message);
  if (!reserved || self->socket_) {
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
    return;
  }
  // libsoup lends the connection for the duration of this call, so a reference of our own is
  // taken.
  self->attachSocket(GObjectPtr<SoupWebsocketConnection>::retain(connection));
  if (auto callback = self->onPeerConnected_) callback();
}

void LocalSignalingService::onSocketMessage(SoupWebsocketConnection*, gint type, GBytes* payload, gpointer data) {
  static_cast<LocalSignalingService*>(data)->handleFrame(type, payload);
}

void LocalSignalingService::handleFrame(int type, GBytes* payload) {
  // Binary frames are ignored without a log line.
  if (type != SOUP_WEBSOCKET_DATA_TEXT || payload == nullptr) return;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(payload, &size));
  // Sizes above the message limit and up to four times it end here with the connection intact;
  // beyond that libsoup fails the socket.
  if (size > kMaxIncomingMessageBytes) {
    debugLog("Signalling message of " + std::to_string(size) + " bytes dropped; the limit is " +
             std::to_string(kMaxIncomingMessageBytes) + " bytes.");
    return;
  }
  std::optional<nlohmann::json> message = decodeSignalingFrame(std::string_view(bytes, size), kMaxIncomingMessageBytes);
  if (!message || !onMessage_) return;
  // Started at once and not awaited here: a handler that waits lets the next frames start theirs.
  // A failure ends only this message's processing and is logged as unobserved.
  runHandler(std::make_shared<const MessageHandler>(onMessage_), std::move(*message)).ignore();
}

void LocalSignalingService::onSocketClosed(SoupWebsocketConnection*, gpointer data) {
  static_cast<LocalSignalingService*>(data)->handleDisconnect();
}

void LocalSignalingService::onSocketError(SoupWebsocketConnection*, GError*, gpointer data) {
  static_cast<LocalSignalingService*>(data)->handleDisconnect();
}

// Relies on socket_ still being the socket the ids were made for, so callers run it before they
// replace or release the socket.
void LocalSignalingService::unsubscribe() { disconnectAll(socket_.get(), subscription_); }

// Looks for the bound address among the current interfaces. An empty list counts as lost, and so
// does a new address on the same interface, since the server is bound to the old one.
void LocalSignalingService::checkHostedAddress() {
  const std::vector<NetworkInterfaceInfo> interfaces =
      interfaceLister_ ? interfaceLister_() : std::vector<NetworkInterfaceInfo>{};
  for (const auto& networkInterface : interfaces) {
    for (const auto& address : networkInterface.ipv4Addresses) {
      if (address == hostedAddress_) return;
    }
  }
  debugLog("The signalling endpoint's address " + hostedAddress_ + " left this computer.");
  // Copied before the teardown starts, so the call below does not depend on the member. The close
  // is started but not awaited.
  Callback lost = onEndpointLost;
  close().ignore();
  if (lost) lost();
}

// Can be called repeatedly and with either server missing; a joining side has none and leaves at
// the early return.
void LocalSignalingService::dropServer() {
  addressWatch_.cancel();
  upgrading_.reset();
  cameraPageOrigin_.reset();
  if (pageServer_) {
    // Moved out first, so code that runs during the teardown finds the member already empty.
    GObjectPtr<SoupServer> page = std::move(pageServer_);
    pageServer_ = {};
    // Cut before the disconnect, which can abort requests and would otherwise signal back into
    // this object.
    disconnectAll(page.get(), pageServerHandlers_);
    soup_server_remove_handler(page.get(), kPath);
    soup_server_remove_handler(page.get(), nullptr);
    soup_server_disconnect(page.get());
  }
  if (!server_) return;
  GObjectPtr<SoupServer> server = std::move(server_);
  server_ = {};
  disconnectAll(server.get(), serverHandlers_);
  // The handlers carry a bare pointer to this object. Removing them keeps a connection that
  // outlasts the teardown from calling into it.
  soup_server_remove_handler(server.get(), kPath);
  soup_server_remove_handler(server.get(), nullptr);
  soup_server_disconnect(server.get());
}

}  // namespace tessaron
