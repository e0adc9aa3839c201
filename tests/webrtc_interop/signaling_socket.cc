/*
 * Carries the test's signalling over libsoup WebSockets, once as the side that dials and once as
 * the side that serves. Both paths end in a SignalingSocket, which turns text frames into JSON
 * objects and hands them to a listener, or queues them until listen() is called. On the serving
 * side a request passes earlyRequest first, and upgraded then builds the socket and uses up the
 * token. Work is driven by libsoup callbacks, so a running GLib main loop is needed for a join or
 * a message to get through.
 */
#include "signaling_socket.h"

#include <stdexcept>

#include "tessaron/platform/gio_async.h"

namespace tessaron::testing {

namespace {

using nlohmann::json;

constexpr const char* kTokenHeader = "X-Tessaron-Token";

// Setting a status during the early handler makes libsoup skip the normal handlers, so a refused
// request never reaches the WebSocket upgrade.
void refuse(SoupServerMessage* message) {
  soup_server_message_set_status(message, SOUP_STATUS_UNAUTHORIZED, nullptr);
  soup_server_message_set_response(message, nullptr, SOUP_MEMORY_STATIC, nullptr, 0);
}

}  // namespace

// Both signals carry a raw pointer to this object, so the handler ids are kept for the destructor
// to disconnect.
SignalingSocket::SignalingSocket(GObjectPtr<SoupWebsocketConnection> connection) : connection_(std::move(connection)) {
  handlers_.push_back(
      g_signal_connect(connection_.get(), "message", G_CALLBACK(&SignalingSocket::messageArrived), this));
  handlers_.push_back(g_signal_connect(connection_.get(), "closed", G_CALLBACK(&SignalingSocket::closedNow), this));
}

// Handlers go first: the connection can outlive this object if libsoup still holds a reference,
// and the close below must not call back into a half-destroyed socket.
SignalingSocket::~SignalingSocket() {
  for (gulong id : handlers_) g_signal_handler_disconnect(connection_.get(), id);
  if (isOpen()) soup_websocket_connection_close(connection_.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
}

// On a socket that isn't open the message is dropped and its type is not recorded, so sentTypes
// lists only what was handed to libsoup. A message without a "type" is recorded as "".
void SignalingSocket::send(const json& message) {
  if (!isOpen()) return;
  sentTypes.push_back(message.value("type", ""));
  soup_websocket_connection_send_text(connection_.get(), message.dump().c_str());
}

void SignalingSocket::close() {
  if (isOpen()) soup_websocket_connection_close(connection_.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
}

bool SignalingSocket::isOpen() const {
  return connection_ && soup_websocket_connection_get_state(connection_.get()) == SOUP_WEBSOCKET_STATE_OPEN;
}

void SignalingSocket::messageArrived(SoupWebsocketConnection*, gint kind, GBytes* bytes, gpointer data) {
  auto* self = static_cast<SignalingSocket*>(data);
  if (kind != SOUP_WEBSOCKET_DATA_TEXT) return;
  gsize size = 0;
  const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // With exceptions turned off, bad JSON comes back as a discarded value. It is skipped, as are
  // arrays and bare values, before receivedTypes is touched.
  json message = json::parse(text, text + size, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;
  self->receivedTypes.push_back(message.value("type", ""));
  if (self->onMessage) {
    self->onMessage(std::move(message));
  } else {
    self->unheard_.push_back(std::move(message));
  }
}

// Replays the backlog in arrival order: with an offer and then a candidate waiting, the handler
// gets both, in that order, before listen() returns.
void SignalingSocket::listen(std::function<void(json)> handler) {
  onMessage = std::move(handler);
  std::vector<json> waiting = std::move(unheard_);
  unheard_.clear();
  for (auto& message : waiting) {
    if (onMessage) onMessage(std::move(message));
  }
}

void SignalingSocket::closedNow(SoupWebsocketConnection*, gpointer data) {
  auto* self = static_cast<SignalingSocket*>(data);
  if (self->onClosed) self->onClosed();
}

Future<std::shared_ptr<SignalingSocket>> joinReceiver(PairingInfo pairing) {
  auto session = GObjectPtr<SoupSession>::adopt(soup_session_new());
  // No proxy resolver means a direct connection, whatever proxy the system has set.
  soup_session_set_proxy_resolver(session.get(), nullptr);
  auto request = GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", pairing.websocketUri().c_str()));
  if (!request) throw std::runtime_error("not a socket address: " + pairing.websocketUri());
  soup_message_headers_replace(soup_message_get_request_headers(request.get()), kTokenHeader, pairing.token.c_str());
  // The socket object is made in libsoup's callback itself: a receiver sends its offer the moment
  // the socket opens, and a frame read before anyone listens would be lost.
  struct Attempt {
    Completer<std::shared_ptr<SignalingSocket>> done;
    GObjectPtr<SoupSession> session;
  };
  // The callback owns and deletes the attempt, which also keeps the session alive until the
  // connect finishes. The future is therefore taken before the connect starts.
  auto* attempt = new Attempt{{}, session};
  auto joined = attempt->done.future();
  soup_session_websocket_connect_async(
      session.get(), request.get(), nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
        GError* error = nullptr;
        auto connection = GObjectPtr<SoupWebsocketConnection>::adopt(
            soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error));
        if (!connection) {
          std::string text = error ? error->message : "unknown error";
          if (error) g_error_free(error);
          attempt->done.completeError(std::runtime_error("the receiver refused the phone's socket: " + text));
          return;
        }
        attempt->done.complete(std::make_shared<SignalingSocket>(std::move(connection)));
      },
      attempt);
  auto socket = co_await joined;
  co_return socket;
}

ReceiverEndpoint::ReceiverEndpoint(const std::string& address, int port, std::string token) : token_(std::move(token)) {
  server_ = GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
  // libsoup picks the handler with the closest path, so "/ws" needs its own early check beside the
  // one for all other paths.
  soup_server_add_early_handler(server_.get(), nullptr, &ReceiverEndpoint::earlyRequest, this, nullptr);
  soup_server_add_early_handler(server_.get(), "/ws", &ReceiverEndpoint::earlyRequest, this, nullptr);
  soup_server_add_websocket_handler(server_.get(), "/ws", nullptr, nullptr, &ReceiverEndpoint::upgraded, this, nullptr);
  auto inet = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_from_string(address.c_str()));
  auto socketAddress =
      GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(inet.get(), static_cast<guint16>(port)));
  GError* error = nullptr;
  if (!soup_server_listen(server_.get(), socketAddress.get(), SoupServerListenOptions(0), &error)) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("the receiver endpoint cannot listen: " + text);
  }
}

ReceiverEndpoint::~ReceiverEndpoint() {
  socket_.reset();
  soup_server_disconnect(server_.get());
}

void ReceiverEndpoint::earlyRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                                    gpointer data) {
  auto* self = static_cast<ReceiverEndpoint*>(data);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  const char* presented = soup_message_headers_get_one(headers, kTokenHeader);
  if (!presented && query) presented = static_cast<const char*>(g_hash_table_lookup(query, "token"));
  // A wrong token in the header is not rescued by a right one in the query. The upgrading_ flag
  // covers the gap between this check and upgraded(), when socket_ is still empty: a second
  // request arriving then gets 401 and raises refusals from 0 to 1.
  const bool accepted = std::string(path) == "/ws" && presented && self->token_ && *self->token_ == presented &&
                        !self->socket_ && !self->upgrading_ && !soup_message_headers_get_one(headers, "Origin");
  if (!accepted) {
    ++self->refusals;
    refuse(message);
    return;
  }
  self->upgrading_ = true;
}

void ReceiverEndpoint::upgraded(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
                                gpointer data) {
  auto* self = static_cast<ReceiverEndpoint*>(data);
  self->upgrading_ = false;
  // Clearing the token makes it single use: later requests are refused even after this socket has
  // closed.
  self->token_.reset();
  self->socket_ = std::make_unique<SignalingSocket>(GObjectPtr<SoupWebsocketConnection>::retain(connection));
  // Called once socket_ is set, so socket() already works inside the handler.
  if (self->onJoined) self->onJoined(*self->socket_);
}

}  // namespace tessaron::testing
