/*
 * Runs a child process to its end and collects both output streams. A failed start is reported
 * with an errno value chosen by startErrorNumber. While the child runs, cancellation kills it and
 * also ends the wait for its output, which surfaces as CancelledException. After a complete read,
 * the result holds both texts and an exit code, derived from the signal if one ended the child.
 */
#include "tessaron/platform/process_runner.h"

#include <gio/gio.h>

#include <cerrno>

#include "tessaron/platform/gio_async.h"

namespace tessaron {
namespace {

// Errors without a close errno counterpart become EIO, so the number is non-zero in each case.
int startErrorNumber(const GError* error) {
  if (error->domain == G_SPAWN_ERROR) {
    switch (error->code) {
      case G_SPAWN_ERROR_NOENT:
        return ENOENT;
      case G_SPAWN_ERROR_ACCES:
      case G_SPAWN_ERROR_PERM:
        return EACCES;
      case G_SPAWN_ERROR_NOEXEC:
        return ENOEXEC;
      default:
        return EIO;
    }
  }
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NOT_FOUND) return ENOENT;
  return EIO;
}

}  // namespace

Future<ProcessResult> runProcess(std::vector<std::string> argv, Cancellation cancellation) {
  std::vector<const char*> args;
  // args borrows its strings from argv, which the coroutine owns as a by-value parameter; the null
  // pointer ends the list.
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);

  GError* error = nullptr;
  auto process = GObjectPtr<GSubprocess>::adopt(g_subprocess_newv(
      args.data(), static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
      &error));
  if (!process) {
    GErrorPtr owned(error);
    throw ProcessStartException(
        "Could not start " + (argv.empty() ? std::string("a program") : argv[0]) + ": " + error->message,
        startErrorNumber(error));
  }

  // Cancelling the wait does not end the child by itself.
  gulong handler =
      g_cancellable_connect(cancellation.gCancellable(),
                            G_CALLBACK(+[](GCancellable*, gpointer p) { g_subprocess_force_exit(G_SUBPROCESS(p)); }),
                            g_object_ref(process.get()), g_object_unref);

  // Both pipes are drained together, so a child that fills one while the other is being read does
  // not stall.
  auto r = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
    g_subprocess_communicate_async(process.get(), nullptr, cancellation.gCancellable(), cb, data);
  });
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  gboolean ok = g_subprocess_communicate_finish(process.get(), r.result.get(), &out, &err, &error);
  // Comes before the throws below, so success and failure alike release the process reference held
  // for the handler.
  g_cancellable_disconnect(cancellation.gCancellable(), handler);
  auto text = [](GBytes* bytes) {
    if (!bytes) return std::string();
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string s(data ? data : "", size);
    g_bytes_unref(bytes);
    return s;
  };
  // Both are converted before ok is checked because text also releases the bytes. Null bytes give
  // an empty string.
  std::string standardOutput = text(out);
  std::string standardError = text(err);
  if (!ok) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      throw CancelledException();
    }
    throwIfError(error, "Could not read the output of " + argv[0]);
  }
  if (!g_subprocess_get_if_exited(process.get())) {
    // Still running after a failed read, or killed by a signal.
    co_await gioCall(
        [&](GAsyncReadyCallback cb, gpointer data) { g_subprocess_wait_async(process.get(), nullptr, cb, data); });
  }
  ProcessResult result;
  if (g_subprocess_get_if_exited(process.get())) {
    result.exitCode = g_subprocess_get_exit_status(process.get());
  } else {
    result.signal = g_subprocess_get_term_sig(process.get());
    // Follows the shell's convention: a child killed by SIGKILL, signal 9, gives 137.
    result.exitCode = 128 + result.signal;
  }
  result.standardOutput = std::move(standardOutput);
  result.standardError = std::move(standardError);
  co_return result;
}

}  // namespace tessaron
