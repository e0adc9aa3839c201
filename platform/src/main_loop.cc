/*
 * Queues functions on GLib's default main context from any thread and writes asynchronous failures
 * to the log. The functions in detail are thin entries to the same queue and thread check, plus
 * two reports that differ in log level.
 */
#include "tessaron/platform/main_loop.h"

#include <glib.h>

#include <exception>
#include <string>
#include <thread>

#include "tessaron/platform/errors.h"
#include "tessaron/platform/future.h"

namespace tessaron {
namespace {

// The library is loaded by the thread that runs the main loop; that thread is the main thread.
const std::thread::id mainThreadId = std::this_thread::get_id();

gboolean runPosted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Rethrowing is the way to get at the exception's text; error must not be empty.
std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

bool isMainThread() { return std::this_thread::get_id() == mainThreadId; }

void runOnMainLoop(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where a steady flow of events could hold them back.
  // With equal priority, posted functions run in the order they were queued.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // GLib calls deletePosted when the source goes away, so the copy is freed even if it never ran.
  g_source_set_callback(source, runPosted, new std::function<void()>(std::move(fn)), deletePosted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

namespace detail {

bool isMainThread() { return tessaron::isMainThread(); }
void postToMainLoop(std::function<void()> fn) { runOnMainLoop(std::move(fn)); }

void reportUnobservedError(std::exception_ptr error) noexcept {
  g_log("Tessaron", G_LOG_LEVEL_WARNING, "Unhandled asynchronous error: %s", describe(error).c_str());
}

void reportDroppedError(std::exception_ptr error) noexcept {
  g_log("Tessaron", G_LOG_LEVEL_DEBUG, "An operation nobody waited for failed: %s", describe(error).c_str());
}

}  // namespace detail
}  // namespace tessaron
