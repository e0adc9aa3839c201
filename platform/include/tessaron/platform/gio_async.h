// Awaiting GIO-style asynchronous calls (the ones that take a GAsyncReadyCallback).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "tessaron/platform/future.h"
#include "tessaron/platform/gobject_ptr.h"

namespace tessaron {

// What a GIO operation hands its callback; pass it to the matching _finish function.
struct AsyncResult {
  GObjectPtr<GObject> source;
  GObjectPtr<GAsyncResult> result;
};

// Starts a GIO operation with a callback that lives on the heap until GIO calls it, even when the
// waiter has gone away (for example after a cancelled wait).
//   auto r = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
//     g_socket_client_connect_to_host_async(client, host, port, cancellable, cb, data);
//   });
//   GSocketConnection* c = g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(r.source.get()), r.result.get(),
//   &error);
Future<AsyncResult> gioCall(const std::function<void(GAsyncReadyCallback, gpointer)>& start);

// Throws the error as the program's exception type for it, and frees it. Does nothing for nullptr.
void throwIfError(GError* error, const std::string& context = {});

}  // namespace tessaron
