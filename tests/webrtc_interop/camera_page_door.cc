/*
 * Serves a web page's files over HTTP on the loopback address and relays JSON messages between
 * that page's websocket and a receiver. A request on /ws first passes an origin and token check,
 * then becomes the page's socket, and that in turn starts the connection to the receiver. Messages
 * the page sends before that connection exists are queued and sent on once it does. The libsoup
 * callbacks are static and get the door back through their data pointer, so all of them work on
 * the same object's state.
 */
#include "camera_page_door.h"

#include <glib.h>

#include <map>
#include <stdexcept>

namespace tessaron::testing {

namespace {

using nlohmann::json;

// Keyed by extension with its dot. It also decides what may be served: request answers 404 for an
// extension not listed here.
const std::map<std::string, std::string> kContentTypes{{".html", "text/html; charset=utf-8"},
                                                       {".css", "text/css; charset=utf-8"},
                                                       {".js", "text/javascript; charset=utf-8"},
                                                       {".svg", "image/svg+xml"},
                                                       {".png", "image/png"},
                                                       {".json", "application/json"},
                                                       {".webmanifest", "application/manifest+json"},
                                                       {".ico", "image/x-icon"}};

void answerEmpty(SoupServerMessage* message, guint status) {
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, nullptr, SOUP_MEMORY_STATIC, nullptr, 0);
}

}  // namespace

CameraPageDoor::CameraPageDoor(std::string pageDirectory, int port, PairingInfo receiver)
    : pageDirectory_(std::move(pageDirectory)), port_(port), receiver_(std::move(receiver)) {
  server_ = GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
  // Runs before the websocket handshake is answered, so a status set there refuses the upgrade and
  // upgraded is not called.
  soup_server_add_early_handler(server_.get(), "/ws", &CameraPageDoor::earlyRequest, this, nullptr);
  soup_server_add_websocket_handler(server_.get(), "/ws", nullptr, nullptr, &CameraPageDoor::upgraded, this, nullptr);
  soup_server_add_handler(server_.get(), nullptr, &CameraPageDoor::request, this, nullptr);
  auto inet = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_from_string("127.0.0.1"));
  auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(inet.get(), static_cast<guint16>(port)));
  GError* error = nullptr;
  if (!soup_server_listen(server_.get(), address.get(), SoupServerListenOptions(0), &error)) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("the camera page's door cannot listen: " + text);
  }
}

// The shared pointer is cleared first, so a joinReceiver still waiting finds null when it resumes
// and returns without touching the destroyed members.
CameraPageDoor::~CameraPageDoor() {
  *self_ = nullptr;
  page_.reset();
  toReceiver_.reset();
  soup_server_disconnect(server_.get());
}

std::string CameraPageDoor::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

// An empty token means the receiver's own. With token "abc" and no quality set, the address ends
// in "/#t=abc&q=". Browsers keep the fragment to themselves, so the page's script has to read it.
std::string CameraPageDoor::pageAddress(const std::string& token) const {
  return origin() + "/#t=" + (token.empty() ? receiver_.token : token) + "&q=" + receiver_.quality.value_or("");
}

// Serves files directly in the page directory: "/" becomes index.html, "/app.js" looks up ".js",
// and "/js/app.js" gets 404 because a slash remains after the first is cut off.
void CameraPageDoor::request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
  auto* self = static_cast<CameraPageDoor*>(data);
  const std::string wanted = std::string(path) == "/" ? "index.html" : std::string(path).substr(1);
  const auto dot = wanted.rfind('.');
  const auto type = dot == std::string::npos ? kContentTypes.end() : kContentTypes.find(wanted.substr(dot));
  gchar* contents = nullptr;
  gsize size = 0;
  const bool plainName = wanted.find('/') == std::string::npos && wanted.find("..") == std::string::npos;
  // The file is read last, after the other tests pass, so no refused request leaves a buffer to
  // free.
  if (std::string(soup_server_message_get_method(message)) != "GET" || !plainName || type == kContentTypes.end() ||
      !g_file_get_contents((self->pageDirectory_ + "/" + wanted).c_str(), &contents, &size, nullptr)) {
    answerEmpty(message, SOUP_STATUS_NOT_FOUND);
    return;
  }
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  // SOUP_MEMORY_TAKE hands the buffer to libsoup, which frees it, so it must not be freed here.
  soup_server_message_set_response(message, type->second.c_str(), SOUP_MEMORY_TAKE, contents, size);
}

void CameraPageDoor::earlyRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable* query,
                                  gpointer data) {
  auto* self = static_cast<CameraPageDoor*>(data);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  const char* token = query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
  // Admits one page per door: upgrading_ covers the gap between this check and upgraded, and
  // tokenUsed_ keeps refusing later attempts even after the page has closed.
  const bool accepted = origin && self->origin() == origin && token && self->receiver_.token == token &&
                        !self->tokenUsed_ && !self->upgrading_ && !self->page_;
  if (!accepted) {
    ++self->refusals;
    answerEmpty(message, SOUP_STATUS_UNAUTHORIZED);
    return;
  }
  self->upgrading_ = true;
}

void CameraPageDoor::upgraded(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
                              gpointer data) {
  auto* self = static_cast<CameraPageDoor*>(data);
  self->upgrading_ = false;
  self->tokenUsed_ = true;
  self->page_ = std::make_unique<SignalingSocket>(GObjectPtr<SoupWebsocketConnection>::retain(connection));
  // Each message is recorded in fromPage whether or not it can be relayed yet, hence the copy.
  self->page_->onMessage = [self](json message) {
    self->fromPage.push_back(message);
    if (self->toReceiver_) {
      self->toReceiver_->send(message);
    } else {
      self->held_.push_back(std::move(message));
    }
  };
  self->page_->onClosed = [self] {
    self->pageClosed = true;
    if (self->toReceiver_) self->toReceiver_->close();
  };
  self->joinReceiver().ignore();
}

Future<void> CameraPageDoor::joinReceiver() {
  // This copy lives in the coroutine's frame, so it can still be read after the door is gone.
  auto self = self_;
  std::shared_ptr<SignalingSocket> socket;
  try {
    auto joining = testing::joinReceiver(receiver_);
    socket = co_await joining;
  } catch (const std::exception& error) {
    if (*self) (*self)->relayErrors.push_back(error.what());
    co_return;
  }
  if (!*self) co_return;
  toReceiver_ = socket;
  toReceiver_->onMessage = [this](json message) {
    if (page_) page_->send(message);
  };
  toReceiver_->onClosed = [this] {
    receiverClosed = true;
    if (page_) page_->close();
  };
  // Nothing is awaited between setting toReceiver_ and emptying the queue, so order holds: if a
  // and b were held, they go out before a later c, which is sent directly.
  for (auto& message : held_) toReceiver_->send(message);
  held_.clear();
}

}  // namespace tessaron::testing
