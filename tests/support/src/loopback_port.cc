/*
 * Lets the kernel pick the port by binding to port 0, then reads the number back. The socket is
 * released before returning, so the port is not reserved and the caller should bind it soon.
 */
#include "tessaron/testing/loopback_port.h"

#include <gio/gio.h>

namespace tessaron::testing {

int freeLoopbackPort() {
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GSocketAddress* any = g_inet_socket_address_new_from_string("127.0.0.1", 0);
  g_socket_bind(socket, any, TRUE, nullptr);
  GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
  const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(socket);
  return port;
}

}  // namespace tessaron::testing
