/*
 * Each client call builds a fresh session and message, starts libsoup's async operation through
 * gioCall, and suspends until its callback delivers the result. The matching finish call then
 * yields the socket or body, and the status is read from the message itself. Failures come back as
 * text in the result's error field.
 */
#include "soup_clients.h"

#include "tessaron/platform/gio_async.h"

namespace tessaron::testing {
namespace {

GObjectPtr<SoupMessage> request(const std::string& method, const std::string& uri,
                                const std::map<std::string, std::string>& headers) {
  auto message = GObjectPtr<SoupMessage>::adopt(soup_message_new(method.c_str(), uri.c_str()));
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_message_get_request_headers(message.get()), name.c_str(), value.c_str());
  }
  // Connected before the message is sent, because the signal fires during the TLS handshake. The
  // unary plus turns the lambda into the plain function pointer G_CALLBACK can cast.
  g_signal_connect(message.get(), "accept-certificate",
                   G_CALLBACK(+[](SoupMessage*, GTlsCertificate*, GTlsCertificateFlags) -> gboolean { return TRUE; }),
                   nullptr);
  return message;
}

GObjectPtr<SoupSession> directSession() {
  auto session = GObjectPtr<SoupSession>::adopt(soup_session_new());
  // A null resolver means no proxy, so the machine's proxy settings cannot redirect a request.
  soup_session_set_proxy_resolver(session.get(), nullptr);
  return session;
}

}  // namespace

Future<ClientResult> connectClient(std::string uri, std::map<std::string, std::string> headers, bool offerCompression) {
  auto session = directSession();
  if (offerCompression) soup_session_add_feature_by_type(session.get(), SOUP_TYPE_WEBSOCKET_EXTENSION_MANAGER);
  auto message = request("GET", uri, headers);
  // Capturing by reference works because the locals live in the coroutine frame, which outlasts
  // the suspension.
  AsyncResult done = co_await gioCall([&](GAsyncReadyCallback callback, gpointer data) {
    soup_session_websocket_connect_async(session.get(), message.get(), nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
                                         callback, data);
  });
  GError* error = nullptr;
  ClientResult result;
  result.socket = GObjectPtr<SoupWebsocketConnection>::adopt(
      soup_session_websocket_connect_finish(SOUP_SESSION(done.source.get()), done.result.get(), &error));
  // Read on failure too: a handshake answered with 403 gives a null socket, an error text and
  // status 403.
  result.status = soup_message_get_status(message.get());
  if (error != nullptr) {
    result.error = error->message;
    g_error_free(error);
  }
  co_return result;
}

Future<HttpResult> plainGet(std::string uri, std::map<std::string, std::string> headers, std::string method) {
  auto session = directSession();
  auto message = request(method, uri, headers);
  AsyncResult done = co_await gioCall([&](GAsyncReadyCallback callback, gpointer data) {
    soup_session_send_and_read_async(session.get(), message.get(), G_PRIORITY_DEFAULT, nullptr, callback, data);
  });
  GError* error = nullptr;
  // An HTTP error is not a GError: a 404 gives status 404, its page as the body and an empty
  // error.
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(done.source.get()), done.result.get(), &error);
  HttpResult result;
  result.status = soup_message_get_status(message.get());
  if (body != nullptr) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    // The explicit size keeps zero bytes in the body.
    result.body.assign(data, size);
    g_bytes_unref(body);
  }
  if (error != nullptr) {
    result.error = error->message;
    g_error_free(error);
  }
  // When a header name repeats, the last value wins.
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message.get()));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) result.headers[name] = value;
  // Null over plain HTTP, which leaves certificatePem empty.
  if (GTlsCertificate* certificate = soup_message_get_tls_peer_certificate(message.get())) {
    gchar* pem = nullptr;
    // g_object_get hands over a copy of the string, hence the g_free.
    g_object_get(certificate, "certificate-pem", &pem, nullptr);
    if (pem != nullptr) result.certificatePem = pem;
    g_free(pem);
  }
  co_return result;
}

}  // namespace tessaron::testing
