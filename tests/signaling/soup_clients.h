// Real libsoup clients for the endpoint tests: a WebSocket handshake and a plain request, over
// HTTP or HTTPS (a self-signed certificate is taken as a user who clicks through the warning would).
#pragma once

#include <libsoup/soup.h>

#include <map>
#include <string>

#include "tessaron/platform/future.h"
#include "tessaron/platform/gobject_ptr.h"

namespace tessaron::testing {

struct ClientResult {
  GObjectPtr<SoupWebsocketConnection> socket;
  guint status = 0;
  std::string error;
};

Future<ClientResult> connectClient(std::string uri, std::map<std::string, std::string> headers,
                                   bool offerCompression = false);

struct HttpResult {
  guint status = 0;
  std::string body;
  std::string error;
  std::map<std::string, std::string> headers;
  // The server's certificate as PEM, over HTTPS.
  std::string certificatePem;
};

Future<HttpResult> plainGet(std::string uri, std::map<std::string, std::string> headers, std::string method = "GET");

}  // namespace tessaron::testing
