/*
 * Bridges GIO's callback style to futures: the caller starts an operation through gioCall, runs
 * the matching finish function on the result, and gives its error to throwIfError.
 */
#include "tessaron/platform/gio_async.h"

#include "tessaron/platform/cancellation.h"
#include "tessaron/platform/errors.h"

namespace tessaron {

Future<AsyncResult> gioCall(const std::function<void(GAsyncReadyCallback, gpointer)>& start) {
  auto* completer = new Completer<AsyncResult>();
  auto future = completer->future();
  start(
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* done = static_cast<Completer<AsyncResult>*>(data);
        // GIO only lends both arguments for the callback, and the waiter may use them later.
        done->complete(AsyncResult{GObjectPtr<GObject>::retain(source), GObjectPtr<GAsyncResult>::retain(result)});
        delete done;
      },
      completer);
  return future;
}

void throwIfError(GError* error, const std::string& context) {
  if (!error) return;
  GErrorPtr owned(error);
  std::string message = context.empty() ? std::string(error->message) : context + ": " + error->message;
  // Tested first because a cancellation also belongs to the G_IO_ERROR domain handled next.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) throw CancelledException();
  if (error->domain == G_IO_ERROR) throw SocketException(message);
  throw Exception(message);
}

}  // namespace tessaron
