#include "data/services/cable_camera_page_door.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <deque>
#include <string_view>
#include <utility>

#include "data/services/door_checks.h"
#include "domain/models/link_exceptions.h"
#include "tessaron/platform/future.h"
#include "tessaron/platform/gio_async.h"
#include "tessaron/platform/log.h"

namespace tessaron {
namespace {

constexpr gsize kReadChunk = 64 * 1024;

}  // namespace

// One page socket and its connection to the receiver. Page bytes that arrive before the connection
// is up, or while a write is running, wait in order.
struct CableCameraPageDoor::Relay : std::enable_shared_from_this<Relay> {
  GObjectPtr<SoupWebsocketConnection> socket;
  GObjectPtr<GSocketConnection> receiver;
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  std::vector<gulong> handlers;
  std::deque<std::string> pending;
  std::size_t pendingBytes = 0;
  bool writing = false;
  bool finished = false;
  std::vector<char> buffer = std::vector<char>(kReadChunk);

  void attach(SoupWebsocketConnection* page) {
    socket = GObjectPtr<SoupWebsocketConnection>::retain(page);
    soup_websocket_connection_set_max_incoming_payload_size(page, kMaxMessageBytes);
    handlers.push_back(g_signal_connect(page, "message", G_CALLBACK(&Relay::onMessage), this));
    handlers.push_back(g_signal_connect(page, "closed", G_CALLBACK(&Relay::onClosed), this));
    handlers.push_back(g_signal_connect(page, "error", G_CALLBACK(&Relay::onError), this));
  }

  static void onError(SoupWebsocketConnection*, GError* error, gpointer) {
    debugLog(std::string("The camera page's socket failed: ") + error->message);
  }

  static void onMessage(SoupWebsocketConnection*, gint type, GBytes* payload, gpointer data) {
    auto* self = static_cast<Relay*>(data);
    if (type != SOUP_WEBSOCKET_DATA_BINARY || payload == nullptr || self->finished) return;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(payload, &size));
    self->pendingBytes += size;
    if (self->pendingBytes > kMaxBacklogBytes) {
      self->finish("the USB video receiver stopped taking the page's bytes");
      return;
    }
    self->pending.emplace_back(bytes, size);
    if (self->receiver && !self->writing) drain(self->shared_from_this()).ignore();
  }

  static void onClosed(SoupWebsocketConnection* page, gpointer data) {
    const std::string why =
        "the page's socket closed (" + std::to_string(soup_websocket_connection_get_close_code(page)) + ")";
    static_cast<Relay*>(data)->finish(why.c_str());
  }

  // Either end closing closes the other: the receiver then reports the phone's end as its own.
  void finish(const char* why) {
    if (finished) return;
    finished = true;
    debugLog(std::string("The camera page's cable relay ended: ") + why + ".");
    g_cancellable_cancel(cancellable.get());
    for (gulong id : handlers) g_signal_handler_disconnect(socket.get(), id);
    handlers.clear();
    if (soup_websocket_connection_get_state(socket.get()) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(socket.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
    if (receiver) g_io_stream_close(G_IO_STREAM(receiver.get()), nullptr, nullptr);
    pending.clear();
    pendingBytes = 0;
  }

  static Future<void> connect(std::shared_ptr<Relay> self, int port) {
    auto client = GObjectPtr<GSocketClient>::adopt(g_socket_client_new());
    auto address =
        GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new_from_string("127.0.0.1", static_cast<guint>(port)));
    GCancellable* cancellable = self->cancellable.get();
    auto r = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
      g_socket_client_connect_async(client.get(), G_SOCKET_CONNECTABLE(address.get()), cancellable, cb, data);
    });
    GError* error = nullptr;
    auto connection = GObjectPtr<GSocketConnection>::adopt(
        g_socket_client_connect_finish(G_SOCKET_CLIENT(r.source.get()), r.result.get(), &error));
    if (!connection) {
      const std::string why = std::string("the USB video receiver could not be reached: ") + error->message;
      g_error_free(error);
      self->finish(why.c_str());
      co_return;
    }
    if (self->finished) {
      g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
      co_return;
    }
    // Every picture goes out as soon as it is complete, as the phone app's sender does.
    g_socket_set_option(g_socket_connection_get_socket(connection.get()), IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
    self->receiver = std::move(connection);
    drain(self).ignore();
    pumpFromReceiver(self).ignore();
  }

  static Future<void> drain(std::shared_ptr<Relay> self) {
    self->writing = true;
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(self->receiver.get()));
    while (!self->finished && !self->pending.empty()) {
      std::string chunk = std::move(self->pending.front());
      self->pending.pop_front();
      GCancellable* cancellable = self->cancellable.get();
      auto r = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_output_stream_write_all_async(out, chunk.data(), chunk.size(), G_PRIORITY_DEFAULT, cancellable, cb, data);
      });
      GError* error = nullptr;
      gsize written = 0;
      const bool done = g_output_stream_write_all_finish(out, r.result.get(), &written, &error);
      if (error != nullptr) g_error_free(error);
      if (!done) {
        self->finish("a write to the USB video receiver failed");
        break;
      }
      self->pendingBytes -= std::min(self->pendingBytes, chunk.size());
    }
    self->writing = false;
  }

  static Future<void> pumpFromReceiver(std::shared_ptr<Relay> self) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(self->receiver.get()));
    while (!self->finished) {
      GCancellable* cancellable = self->cancellable.get();
      auto r = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_input_stream_read_async(in, self->buffer.data(), self->buffer.size(), G_PRIORITY_DEFAULT, cancellable, cb,
                                  data);
      });
      GError* error = nullptr;
      const gssize read = g_input_stream_read_finish(in, r.result.get(), &error);
      if (error != nullptr) g_error_free(error);
      if (self->finished) break;
      if (read <= 0) {
        self->finish("the USB video receiver closed its end");
        break;
      }
      soup_websocket_connection_send_binary(self->socket.get(), self->buffer.data(), static_cast<gsize>(read));
    }
  }
};

CableCameraPageDoor::CableCameraPageDoor(CameraPageFiles files, int firstPort, int portsToTry)
    : files_(std::move(files)), firstPort_(firstPort), portsToTry_(std::max(portsToTry, 1)) {}

CableCameraPageDoor::~CableCameraPageDoor() { close(); }

std::string CableCameraPageDoor::origin() const {
  return port_ ? "http://localhost:" + std::to_string(*port_) : std::string();
}

bool CableCameraPageDoor::relaying() const { return relay_ && !relay_->finished; }

int CableCameraPageDoor::open(std::string token, int receiverPort) {
  close();
  auto server = GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
  // A video frame compresses no better than it already is.
  soup_server_remove_websocket_extension(server.get(), SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
  soup_server_add_early_handler(server.get(), kPath, &CableCameraPageDoor::onEarlyRequest, this, nullptr);
  soup_server_add_websocket_handler(server.get(), kPath, nullptr, nullptr, &CableCameraPageDoor::onWebsocket, this,
                                    nullptr);
  soup_server_add_handler(server.get(), nullptr, &CableCameraPageDoor::onPageRequest, this, nullptr);
  auto loopback = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  const int last = firstPort_ == 0 ? 0 : firstPort_ + portsToTry_ - 1;
  for (int candidate = firstPort_; candidate <= last; ++candidate) {
    auto address =
        GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), static_cast<guint16>(candidate)));
    GError* error = nullptr;
    if (soup_server_listen(server.get(), address.get(), SoupServerListenOptions(0), &error)) {
      GSList* uris = soup_server_get_uris(server.get());
      port_ = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : candidate;
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      server_ = std::move(server);
      for (const char* signal : {"request-finished", "request-aborted"}) {
        serverHandlers_.push_back(
            g_signal_connect(server_.get(), signal, G_CALLBACK(&CableCameraPageDoor::onRequestDone), this));
      }
      token_ = std::move(token);
      receiverPort_ = receiverPort;
      return *port_;
    }
    const bool taken = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
    debugLog("Cable camera page port " + std::to_string(candidate) + ": " + error->message);
    g_error_free(error);
    if (!taken) break;
  }
  soup_server_disconnect(server.get());
  throw UsbBridgeException(kNoFreePort);
}

void CableCameraPageDoor::close() {
  if (auto relay = std::exchange(relay_, nullptr)) relay->finish("the door closed");
  token_.reset();
  closeServer();
}

void CableCameraPageDoor::closeServer() {
  upgrading_.reset();
  port_.reset();
  if (!server_) return;
  GObjectPtr<SoupServer> server = std::move(server_);
  server_ = {};
  for (gulong id : serverHandlers_) g_signal_handler_disconnect(server.get(), id);
  serverHandlers_.clear();
  soup_server_remove_handler(server.get(), kPath);
  soup_server_remove_handler(server.get(), nullptr);
  soup_server_disconnect(server.get());
}

bool CableCameraPageDoor::acceptsUpgrade(SoupServerMessage* message, GHashTable* query) const {
  GUri* uri = soup_server_message_get_uri(message);
  if (uri == nullptr || std::string_view(g_uri_get_path(uri)) != kPath) return false;
  const char* presented = query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
  // Every check runs, so a refusal takes the same path whatever its reason.
  bool accepted = presented != nullptr && token_.has_value();
  accepted = sameToken(presented != nullptr ? presented : "", token_.value_or("")) && accepted;
  accepted = !relaying() && !upgrading_ && accepted;
  const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Origin");
  accepted = origin != nullptr && origin == this->origin() && accepted;
  accepted = soup_websocket_server_check_handshake(message, nullptr, nullptr, nullptr, nullptr) && accepted;
  return accepted;
}

void CableCameraPageDoor::onEarlyRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable* query,
                                         gpointer data) {
  auto* self = static_cast<CableCameraPageDoor*>(data);
  if (!self->acceptsUpgrade(message, query)) {
    refuseUpgrade(message);
    return;
  }
  self->upgrading_ = GObjectPtr<SoupServerMessage>::retain(message);
}

void CableCameraPageDoor::onPageRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                                        gpointer data) {
  auto* self = static_cast<CableCameraPageDoor*>(data);
  self->files_.respond(message, path);
}

void CableCameraPageDoor::onRequestDone(SoupServer*, SoupServerMessage* message, gpointer data) {
  auto* self = static_cast<CableCameraPageDoor*>(data);
  if (self->upgrading_.get() == message) self->upgrading_.reset();
}

void CableCameraPageDoor::onWebsocket(SoupServer*, SoupServerMessage* message, const char*,
                                      SoupWebsocketConnection* connection, gpointer data) {
  auto* self = static_cast<CableCameraPageDoor*>(data);
  const bool reserved = self->upgrading_.get() == message;
  if (reserved) self->upgrading_.reset();
  if (!reserved || self->relaying()) {
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
    return;
  }
  // One-time: a closed page cannot come back with the same link.
  self->token_.reset();
  self->relay_ = std::make_shared<Relay>();
  self->relay_->attach(connection);
  Relay::connect(self->relay_, self->receiverPort_).ignore();
}

}  // namespace tessaron
