/*
 * Collects links of the program's own scheme, from the command line or from a later start of the
 * program, and makes them available to it. A running instance listens on a Unix socket opened by
 * listenForHandOffs; a later start sends one line with handOff, onLine checks it and calls
 * deliver, and the answer "ok" tells the sender that the link was taken. Listeners sit in a shared
 * map that subscriptions and queued deliveries hold weakly, so both may outlive the service. A
 * link found in the arguments is kept apart for getInitialLink and is not sent to listeners.
 */
#include "tessaron/platform/deep_link_service.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tessaron/platform/log.h"
#include "tessaron/platform/main_loop.h"
#include "tessaron/platform/text.h"

namespace tessaron {
namespace {

// Counted in bytes without the line end and applied on both sides: handOff sends 4096 bytes but
// not 4097, and onLine refuses a longer line.
constexpr gsize kMaxLinkLength = 4096;

// One connection from a later start: read one line, answer "ok", hand the line on.
struct Incoming {
  GSocketConnection* connection;
  GDataInputStream* input;
  // Expires with the service. Test it before using the service pointer, because a read can finish
  // after the service is destroyed.
  std::weak_ptr<bool> alive;
  DeepLinkService* service;
};

// Every path through onLine ends here, which frees incoming. A refused link gets no answer, so
// handOff meets the end of the stream instead of three bytes and returns false.
void finish(Incoming* incoming, bool accepted) {
  if (accepted) {
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(incoming->connection));
    g_output_stream_write_all(out, "ok\n", 3, nullptr, nullptr, nullptr);
  }
  g_io_stream_close(G_IO_STREAM(incoming->connection), nullptr, nullptr);
  g_object_unref(incoming->input);
  g_object_unref(incoming->connection);
  delete incoming;
}

void onLine(GObject* source, GAsyncResult* result, gpointer data) {
  auto* incoming = static_cast<Incoming*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  bool accepted = false;
  // The line is null at the end of the stream, on a read error and for invalid UTF-8. The probe in
  // listenForHandOffs, which connects and closes without sending, also ends up here.
  if (line && length <= kMaxLinkLength && !incoming->alive.expired()) {
    const std::string link(trim(line));
    if (DeepLinkService::isTessaronLink(link)) {
      // This only queues the link, so "ok" does not mean that a listener has seen it.
      incoming->service->deliver(link);
      accepted = true;
    }
  }
  g_free(line);
  finish(incoming, accepted);
}

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* self = static_cast<std::pair<DeepLinkService*, std::weak_ptr<bool>>*>(data);
  // Only the same user may hand links over; the socket's directory is private as well.
  GCredentials* credentials = g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
  // A connection whose credentials cannot be read counts as another user's.
  const bool sameUser = credentials && g_credentials_get_unix_user(credentials, nullptr) == getuid();
  if (credentials) g_object_unref(credentials);
  if (!sameUser) return TRUE;
  // GIO drops its own reference once the handler returns, so the pending read needs this one until
  // finish releases it.
  auto* incoming = new Incoming{G_SOCKET_CONNECTION(g_object_ref(connection)),
                                g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection))),
                                self->second, self->first};
  g_buffered_input_stream_set_buffer_size(G_BUFFERED_INPUT_STREAM(incoming->input), kMaxLinkLength + 2);
  g_data_input_stream_read_line_async(incoming->input, G_PRIORITY_DEFAULT, nullptr, onLine, incoming);
  return TRUE;
}

}  // namespace

DeepLinkService::Subscription::Subscription(Subscription&& other) noexcept
    : listeners_(std::move(other.listeners_)), id_(other.id_) {
  other.listeners_.reset();
}

DeepLinkService::Subscription& DeepLinkService::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    cancel();
    listeners_ = std::move(other.listeners_);
    id_ = other.id_;
    other.listeners_.reset();
  }
  return *this;
}

// Does nothing the second time, after a move, or once the service and its map are gone.
void DeepLinkService::Subscription::cancel() {
  if (auto listeners = listeners_.lock()) listeners->erase(id_);
  listeners_.reset();
}

DeepLinkService::DeepLinkService()
    : listeners_(std::make_shared<std::map<std::uint64_t, Listener>>()), alive_(std::make_shared<bool>(true)) {}

DeepLinkService::~DeepLinkService() {
  stopListening();
  // Reads still pending now see an expired flag and close without touching the service.
  alive_.reset();
}

DeepLinkService& DeepLinkService::shared() {
  // Never deleted, so the destructor does not run at exit. Unless stopListening is called, the
  // socket file stays behind for the next listenForHandOffs to clear.
  static DeepLinkService* instance = new DeepLinkService();
  return *instance;
}

bool DeepLinkService::isTessaronLink(const std::string& text) {
  // GLib returns the scheme in lower case, so "TESSARON:x" matches too; text without a colon has
  // no scheme and gives null.
  const char* scheme = g_uri_peek_scheme(text.c_str());
  // Interned by GLib: not ours to free.
  return scheme && std::strcmp(scheme, "tessaron") == 0;
}

// The first matching argument wins, and a call without any match clears the earlier link.
void DeepLinkService::setArguments(const std::vector<std::string>& arguments) {
  initialLink_.reset();
  for (const auto& argument : arguments) {
    if (isTessaronLink(argument)) {
      initialLink_ = argument;
      break;
    }
  }
}

Future<std::optional<std::string>> DeepLinkService::getInitialLink() const {
  return Future<std::optional<std::string>>::value(initialLink_);
}

DeepLinkService::Subscription DeepLinkService::listen(Listener listener) {
  Subscription subscription;
  // Ids only grow and the map is sorted by them, so listeners are called in the order they
  // subscribed.
  subscription.id_ = nextId_++;
  subscription.listeners_ = listeners_;
  (*listeners_)[subscription.id_] = std::move(listener);
  return subscription;
}

void DeepLinkService::deliver(const std::string& link) {
  std::weak_ptr<std::map<std::uint64_t, Listener>> weak = listeners_;
  runOnMainLoop([weak, link] {
    // Holding the map for the whole round keeps it valid even if a listener destroys the service.
    auto listeners = weak.lock();
    if (!listeners) return;
    // A listener may cancel itself or others while links are handed on.
    std::vector<std::uint64_t> ids;
    // Ids are copied first, so erasing entries cannot break the loop; a listener added during the
    // round does not get this link.
    for (const auto& entry : *listeners) ids.push_back(entry.first);
    for (auto id : ids) {
      auto found = listeners->find(id);
      if (found == listeners->end()) continue;
      // Called through a copy, since a listener that cancels itself erases the stored function
      // while it is still running.
      Listener listener = found->second;
      listener(link);
    }
  });
}

std::string DeepLinkService::defaultSocketPath() {
  gchar* path = g_build_filename(g_get_user_runtime_dir(), "tessaron", "links", nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

// Returns false when another instance answers on the socket as well as when the socket cannot be
// set up; true when already listening, whatever path is given.
bool DeepLinkService::listenForHandOffs(const std::string& socketPath) {
  if (service_) return true;
  gchar* directory = g_path_get_dirname(socketPath.c_str());
  const bool madeDirectory = g_mkdir_with_parents(directory, 0700) == 0;
  g_free(directory);
  if (!madeDirectory) return false;
  // A socket that still answers belongs to a running instance; one that does not is left over.
  if (g_file_test(socketPath.c_str(), G_FILE_TEST_EXISTS)) {
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* address = g_unix_socket_address_new(socketPath.c_str());
    GSocketConnection* connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    g_object_unref(address);
    g_object_unref(client);
    if (connection) {
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      g_object_unref(connection);
      return false;
    }
    // Binding fails while a file exists at the path, even if nobody listens on it.
    g_unlink(socketPath.c_str());
  }
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socketPath.c_str());
  GError* error = nullptr;
  const gboolean added = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!added) {
    debugLog(std::string("Tessaron links socket unavailable: ") + error->message);
    g_error_free(error);
    g_object_unref(service);
    return false;
  }
  chmod(socketPath.c_str(), 0600);
  // The signal connection owns this pair and deletes it when the handler is disconnected, at the
  // latest with the socket service.
  auto* context = new std::pair<DeepLinkService*, std::weak_ptr<bool>>(this, alive_);
  g_signal_connect_data(
      service, "incoming", G_CALLBACK(onIncoming), context,
      [](gpointer data, GClosure*) { delete static_cast<std::pair<DeepLinkService*, std::weak_ptr<bool>>*>(data); },
      GConnectFlags(0));
  g_socket_service_start(service);
  service_ = service;
  socketPath_ = socketPath;
  return true;
}

// Connections already accepted are not cut off: while this object lives, their links are still
// delivered. A second call does nothing.
void DeepLinkService::stopListening() {
  if (!service_) return;
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
  service_ = nullptr;
  g_unlink(socketPath_.c_str());
}

bool DeepLinkService::handOff(const std::string& link, const std::string& socketPath) {
  // The receiver reads a single line, so "tessaron:a\nb" would arrive as "tessaron:a".
  if (link.size() > kMaxLinkLength || link.find('\n') != std::string::npos) return false;
  GSocketClient* client = g_socket_client_new();
  // In seconds. The calls below block, and this keeps an instance that has stopped responding from
  // holding up the caller for good.
  g_socket_client_set_timeout(client, 2);
  GSocketAddress* address = g_unix_socket_address_new(socketPath.c_str());
  GSocketConnection* connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  g_object_unref(address);
  g_object_unref(client);
  if (!connection) return false;
  const std::string line = link + "\n";
  bool accepted = false;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  if (g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr)) {
    char reply[4] = {};
    gsize read = 0;
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    g_input_stream_read_all(in, reply, 3, &read, nullptr, nullptr);
    accepted = read == 3 && std::memcmp(reply, "ok\n", 3) == 0;
  }
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
  return accepted;
}

}  // namespace tessaron
