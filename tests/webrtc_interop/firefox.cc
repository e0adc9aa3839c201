/*
 * Runs a headless browser process and drives its one tab over a WebSocket that speaks WebDriver
 * BiDi. The constructor writes a throwaway profile and spawns the process. start() must come next:
 * it opens the socket and the session and stores the context id that openPage() and evaluate() put
 * into their commands. Each command leaves a completer in pending_ under its own id, and the
 * socket's message handler completes it when the reply with that id arrives. stop() fails the
 * replies still pending, ends the process and removes the profile.
 */
#include "firefox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "tessaron/platform/gio_async.h"
#include "tessaron/platform/timer.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/test_paths.h"

namespace tessaron::testing {

namespace {

using nlohmann::json;

constexpr const char* kBinary = "/usr/lib/firefox-esr/firefox-esr";
// The port is fixed, so two browsers cannot listen in the same network namespace at once.
constexpr int kBidiPort = 9222;

// Fake camera and microphone without asking, and none of the browser's own traffic.
constexpr const char* kPreferences = R"(user_pref("media.navigator.streams.fake", true);
user_pref("media.navigator.permission.disabled", true);
user_pref("media.autoplay.default", 0);
// Plain host candidates: the receiver does not resolve mDNS names.
user_pref("media.peerconnection.ice.obfuscate_host_addresses", false);
user_pref("remote.active-protocols", 1);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("app.update.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("services.settings.server", "");
user_pref("media.gmp-manager.updateEnabled", false);
)";

// Parameterised tests have slashes in their names, which would read as directories in the log's
// path: "Codecs/Suite.Test/H264" becomes "Codecs_Suite.Test_H264".
std::string currentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "no-test";
  for (auto& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

// The BiDi socket, or null while the browser is not listening yet.
Future<std::shared_ptr<SignalingSocket>> connectOnce() {
  auto session = GObjectPtr<SoupSession>::adopt(soup_session_new());
  soup_session_set_proxy_resolver(session.get(), nullptr);
  const std::string address = "ws://127.0.0.1:" + std::to_string(kBidiPort) + "/session";
  auto request = GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", address.c_str()));
  auto result = co_await gioCall([&](GAsyncReadyCallback callback, gpointer data) {
    soup_session_websocket_connect_async(session.get(), request.get(), nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
                                         callback, data);
  });
  GError* error = nullptr;
  auto connection = GObjectPtr<SoupWebsocketConnection>::adopt(
      soup_session_websocket_connect_finish(SOUP_SESSION(result.source.get()), result.result.get(), &error));
  if (!connection) {
    // A refused connection is normal while the browser starts, so the error is dropped and null
    // tells start() to try again.
    if (error) g_error_free(error);
    co_return nullptr;
  }
  // Large messages (a page's tree) are allowed.
  soup_websocket_connection_set_max_incoming_payload_size(connection.get(), 0);
  co_return std::make_shared<SignalingSocket>(std::move(connection));
}

// A BiDi remote value as JSON, for the primitive kinds a test reads.
json fromRemoteValue(const json& value) {
  const std::string type = value.value("type", "");
  if (type == "string" || type == "boolean") return value["value"];
  // BiDi sends numbers that JSON cannot hold as strings, such as "NaN" or "Infinity"; these become
  // null, while 1280 stays a number.
  if (type == "number") return value["value"].is_string() ? json(nullptr) : value["value"];
  return nullptr;
}

}  // namespace

Firefox::Firefox() {
  if (access(kBinary, X_OK) != 0) {
    throw std::runtime_error(std::string(kBinary) + " is missing: install Debian's firefox-esr package.");
  }
  gchar* directory = g_dir_make_tmp("firefox-profile-XXXXXX", nullptr);
  profileDirectory_ = directory;
  g_free(directory);
  // The temporary stream closes at the end of this statement, so the preferences are on disk
  // before the browser is spawned and reads them.
  std::ofstream(profileDirectory_ + "/user.js") << kPreferences;

  const std::string port = std::to_string(kBidiPort);
  const char* argv[] = {
      kBinary,      "--headless",  "--no-remote", "--profile", profileDirectory_.c_str(), "--remote-debugging-port",
      port.c_str(), "about:blank", nullptr};
  GSubprocessLauncher* launcher =
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDERR_MERGE));
  const std::string log = testOutputDirectory() + "/firefox-" + currentTestName() + ".log";
  unlink(log.c_str());
  g_subprocess_launcher_set_stdout_file_path(launcher, log.c_str());
  g_subprocess_launcher_setenv(launcher, "MOZ_CRASHREPORTER_DISABLE", "1", TRUE);
  // Its own process group, so that its content processes end with it; and it dies with us.
  g_subprocess_launcher_set_child_setup(
      launcher,
      [](gpointer) {
        // The child leads a new group whose id is its own pid, which is what lets stop() signal
        // the whole group through that pid.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
      },
      nullptr, nullptr);
  GError* error = nullptr;
  process_ = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);
  if (!process_) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("firefox did not start: " + text);
  }
}

Firefox::~Firefox() { stop(); }

void Firefox::stop() {
  socket_.reset();
  // Without this, a coroutine still waiting for a reply would stay suspended, since no reply can
  // arrive any more.
  for (auto& [id, reply] : pending_) reply.completeError(std::runtime_error("firefox was stopped"));
  pending_.clear();
  if (!process_) return;
  // The identifier is null once the process has ended and been reaped, so a pid that the system
  // may have given to another process is not signalled.
  const char* id = g_subprocess_get_identifier(process_);
  if (id) {
    pid_t group = static_cast<pid_t>(std::atol(id));
    // A negative argument addresses a group: pid 4321 gives kill(-4321). Zero must be kept out,
    // because it would signal the caller's own group.
    if (group > 0) kill(-group, SIGKILL);
  }
  g_subprocess_force_exit(process_);
  g_subprocess_wait(process_, nullptr, nullptr);
  g_clear_object(&process_);
  // This runs from the destructor, where an escaping exception would terminate the test program; a
  // leftover profile directory is the lesser harm.
  try {
    runChecked({"rm", "-rf", profileDirectory_});
  } catch (const std::exception&) {
  }
}

Future<void> Firefox::start() {
  // Up to 300 attempts with a pause of 100 ms after each failure give the browser about 30 seconds
  // to listen, plus the time the attempts take.
  for (int attempt = 0; attempt < 300 && !socket_; ++attempt) {
    auto connecting = connectOnce();
    socket_ = co_await connecting;
    if (!socket_) {
      auto waiting = delay(std::chrono::milliseconds(100));
      co_await waiting;
    }
  }
  if (!socket_) throw std::runtime_error("firefox's BiDi endpoint did not open");
  // Set before the first command, or the reply to session.new would find no handler. Messages
  // without an integer id, such as BiDi events, and ids that are not pending are ignored.
  socket_->onMessage = [this](json message) {
    if (!message.contains("id") || !message["id"].is_number_integer()) return;
    auto it = pending_.find(message["id"].get<int>());
    if (it == pending_.end()) return;
    // The completer is copied and its entry erased before it completes, so that code resumed by
    // the completion may send another command and change pending_ freely.
    auto reply = it->second;
    pending_.erase(it);
    if (message.value("type", "") == "error") {
      reply.completeError(
          std::runtime_error("BiDi: " + message.value("error", "") + ": " + message.value("message", "")));
    } else {
      reply.complete(message.value("result", json::object()));
    }
  };
  // The receiver's own certificate is taken as a user who steps past the warning would.
  auto opening = command("session.new", {{"capabilities", {{"alwaysMatch", {{"acceptInsecureCerts", true}}}}}});
  co_await opening;
  auto listing = command("browsingContext.getTree", json::object());
  json tree = co_await listing;
  context_ = tree["contexts"][0]["context"];
}

Future<void> Firefox::openPage(std::string url, int width, int height) {
  // The viewport is set before navigating, so the page is laid out at its final size from the
  // first load.
  auto sizing = command("browsingContext.setViewport",
                        {{"context", context_}, {"viewport", {{"width", width}, {"height", height}}}});
  co_await sizing;
  auto navigating = command("browsingContext.navigate", {{"context", context_}, {"url", url}, {"wait", "complete"}});
  co_await navigating;
}

Future<json> Firefox::evaluate(std::string expression) {
  auto evaluating = command("script.evaluate", {{"expression", expression},
                                                {"target", {{"context", context_}}},
                                                {"awaitPromise", true},
                                                {"resultOwnership", "none"}});
  json result = co_await evaluating;
  // An expression that throws still comes back as a successful BiDi reply, with the type
  // "exception" in its result, so the handler's error branch does not catch it.
  if (result.value("type", "") == "exception") {
    throw std::runtime_error("page expression " + expression +
                             " failed: " + result["exceptionDetails"].value("text", "exception"));
  }
  co_return fromRemoteValue(result["result"]);
}

// Not a coroutine: the message is sent during the call, even before the future is awaited. A
// missing or closed socket gives a failed future instead of a throw.
Future<json> Firefox::command(const std::string& method, json params) {
  if (!socket_ || !socket_->isOpen()) return Future<json>::failed(std::runtime_error("firefox is not connected"));
  const int id = nextId_++;
  // The completer is registered before sending, so the reply finds it. Ids count up from 1, so
  // session.new gets 1 and browsingContext.getTree gets 2.
  auto& reply = pending_[id];
  auto future = reply.future();
  socket_->send(json{{"id", id}, {"method", method}, {"params", std::move(params)}});
  return future;
}

}  // namespace tessaron::testing
