/*
 * Starts a headless browser as a child process and drives it through two pipes that carry
 * NUL-terminated JSON. command() numbers each message and keeps a completer for it in pending_;
 * readMore() gathers the answers on the main loop, and received() uses the id to tell replies from
 * events. openPage() has to attach to a tab before evaluate(), call() or devtools() can reach a
 * page, because it sets the session_ they are addressed with. lost() records why the browser went
 * away and fails what is waiting, and from then on commands fail at once. stop() ends the process
 * group and clears self_, so a read that finishes later touches nothing.
 */
#include "chromium.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <gio/gunixoutputstream.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/test_paths.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron::testing {

namespace {

using nlohmann::json;

// Debian's browser binary itself: its /usr/bin wrapper adds flags of its own (extensions, GPU
// rasterisation) that a test does not want.
constexpr const char* kBinary = "/usr/lib/chromium/chromium";
// Installed in the page by openPage() and compared in received(), so both sides must use this one
// name.
constexpr const char* kBinding = "tessaronEvent";

// Becomes part of the log's file name. Parameterised tests have slashes in their names, which
// would be taken for directories: "Sizes/Camera.Opens/0" turns into "Sizes_Camera.Opens_0".
std::string currentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "no-test";
  for (auto& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

}  // namespace

// GLib gives no identifier once it has seen the process exit, so 0 also covers a browser that
// ended by itself.
int Chromium::processId() const {
  const char* id = process_ ? g_subprocess_get_identifier(process_) : nullptr;
  return id ? std::atoi(id) : 0;
}

std::string interopPageUrl() { return "file://" + sourceDirectory() + "/tests/webrtc_interop/interop_page.html"; }

Chromium::Chromium(Devices devices, const std::vector<std::string>& extraArguments) {
  if (access(kBinary, X_OK) != 0) {
    throw std::runtime_error(std::string(kBinary) + " is missing: install Debian's chromium package.");
  }
  gchar* directory = g_dir_make_tmp("chromium-profile-XXXXXX", nullptr);
  userDataDirectory_ = directory;
  g_free(directory);

  // Index 0 is the reading end and 1 the writing end. O_CLOEXEC keeps our two ends out of the
  // browser; if it inherited the writing end of its own input, it would never see end of file
  // there.
  int toBrowser[2];
  int fromBrowser[2];
  if (pipe2(toBrowser, O_CLOEXEC) != 0 || pipe2(fromBrowser, O_CLOEXEC) != 0) {
    throw std::runtime_error("Cannot make the DevTools pipes.");
  }
  std::vector<std::string> argv{
      kBinary,
      "--headless",
      // Running as root needs this; the browser only ever loads the test's own page.
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--no-default-browser-check",
      // Without these the browser keeps trying to reach its update and sync services.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--disable-dev-shm-usage",
      // Grants the page's camera and microphone requests without a prompt.
      "--use-fake-ui-for-media-stream",
      // The page plays what it receives (its audio is measured only when it is played).
      "--autoplay-policy=no-user-gesture-required",
      "--remote-debugging-pipe",
      "--user-data-dir=" + userDataDirectory_,
  };
  if (devices == Devices::fake) argv.emplace_back("--use-fake-device-for-media-stream=fps=30");
  argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
  argv.emplace_back("about:blank");
  // These pointers lead into the strings of argv, so argv must not change until the spawn below.
  // The null ends the list.
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);

  GSubprocessLauncher* launcher =
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDERR_MERGE));
  const std::string log = testOutputDirectory() + "/chromium-" + currentTestName() + ".log";
  unlink(log.c_str());  // the launcher appends to what an earlier run left
  g_subprocess_launcher_set_stdout_file_path(launcher, log.c_str());
  // The launcher owns these two ends from here on, which is why the failure path below closes only
  // the other two.
  g_subprocess_launcher_take_fd(launcher, toBrowser[0], 3);
  g_subprocess_launcher_take_fd(launcher, fromBrowser[1], 4);
  // Its own process group, so that its helper processes can be ended with it; and it dies with us.
  g_subprocess_launcher_set_child_setup(
      launcher,
      [](gpointer) {
        // This runs in the child between fork and exec, so only async-signal-safe calls belong
        // here. The child becomes leader of a group numbered like its own process, which stop()
        // relies on. Linux ties the death signal to the thread that spawned the child, so that
        // thread has to live as long as the browser is needed.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
      },
      nullptr, nullptr);
  GError* error = nullptr;
  process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  // Freeing the launcher closes our copies of the browser's ends, so its exit shows as end of file.
  g_object_unref(launcher);
  if (!process_) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    close(toBrowser[1]);
    close(fromBrowser[0]);
    throw std::runtime_error("chromium did not start: " + text);
  }
  // TRUE hands the descriptors to the streams, which close them when they are released.
  toBrowser_ = g_unix_output_stream_new(toBrowser[1], TRUE);
  fromBrowser_ = g_unix_input_stream_new(fromBrowser[0], TRUE);
  cancel_ = g_cancellable_new();
  readMore();
}

Chromium::~Chromium() { stop(); }

void Chromium::stop() {
  if (!process_) return;
  // Ask politely, then make sure: nothing of the browser may outlive the test. The wait does not
  // turn the main loop, so no event reaches a test object that is already gone.
  if (lostReason_.empty()) command("Browser.close", json::object(), false).ignore();
  // At most 100 waits of 100 ms, so 10 seconds. GLib notices the exit on its own worker thread, so
  // the identifier can disappear while this thread sleeps.
  for (int i = 0; i < 100 && g_subprocess_get_identifier(process_); ++i) g_usleep(100 * 1000);
  g_cancellable_cancel(cancel_);
  const char* id = g_subprocess_get_identifier(process_);
  if (id) {
    // A negative number addresses the whole group: identifier "4321" leads to kill(-4321). The
    // check matters because kill(0) would signal our own group.
    pid_t group = static_cast<pid_t>(std::atol(id));
    if (group > 0) kill(-group, SIGKILL);
  }
  g_subprocess_force_exit(process_);
  g_subprocess_wait(process_, nullptr, nullptr);
  g_clear_object(&process_);
  g_clear_object(&toBrowser_);
  g_clear_object(&fromBrowser_);
  g_clear_object(&cancel_);
  *self_ = nullptr;
  for (auto& [id, reply] : pending_) reply.completeError(std::runtime_error("chromium was stopped"));
  pending_.clear();
  // This runs from the destructor, so a directory that cannot be removed must not throw.
  try {
    runChecked({"rm", "-rf", userDataDirectory_});
  } catch (const std::exception&) {
  }
}

// The tab starts blank and is prepared step by step, so that the binding, the screen and the
// injected script are in place before the real page runs its first line.
Future<void> Chromium::openPage(std::string url, json deviceMetrics, std::string scriptBeforeLoad) {
  // Operands of co_await are named: GCC 12 may destroy temporaries inside them twice.
  auto creating = command("Target.createTarget", {{"url", "about:blank"}}, false);
  json target = co_await creating;
  auto attaching = command("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false);
  json attached = co_await attaching;
  // Page commands carry this id from now on. Opening another page replaces it, and later calls
  // then go to the newer tab.
  session_ = attached["sessionId"];
  auto enablingRuntime = command("Runtime.enable");
  co_await enablingRuntime;
  auto binding = command("Runtime.addBinding", {{"name", kBinding}});
  co_await binding;
  auto enablingPage = command("Page.enable");
  co_await enablingPage;
  if (!deviceMetrics.is_null()) {
    auto sizing = command("Emulation.setDeviceMetricsOverride", deviceMetrics);
    co_await sizing;
    auto touching = command("Emulation.setTouchEmulationEnabled", {{"enabled", true}, {"maxTouchPoints", 5}});
    co_await touching;
  }
  if (!scriptBeforeLoad.empty()) {
    auto injecting = command("Page.addScriptToEvaluateOnNewDocument", {{"source", scriptBeforeLoad}});
    co_await injecting;
  }
  // Made before the navigation is sent, since the load event may arrive before this coroutine
  // resumes from the reply.
  loaded_ = std::make_shared<Completer<void>>();
  auto loaded = loaded_->future();
  auto navigating = command("Page.navigate", {{"url", url}});
  json navigation = co_await navigating;
  // A failed navigation still gets a successful reply, with the reason in errorText.
  if (navigation.contains("errorText")) {
    throw std::runtime_error("chromium could not load " + url + ": " + navigation["errorText"].get<std::string>());
  }
  co_await loaded;
}

Future<json> Chromium::call(std::string function, json arguments) {
  std::string expression = function + "(";
  // JSON text is also a valid script literal, so function f with [1, "a"] becomes f(1, "a"), and
  // an empty array gives f().
  for (std::size_t i = 0; i < arguments.size(); ++i) expression += (i ? ", " : "") + arguments[i].dump();
  expression += ")";
  try {
    auto evaluating = evaluate(expression);
    co_return co_await evaluating;
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("page function " + function + " failed: " + error.what());
  }
}

Future<json> Chromium::evaluate(std::string expression, bool asUser) {
  auto evaluating =
      command("Runtime.evaluate",
              {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}, {"userGesture", asUser}});
  json result = co_await evaluating;
  // A script that throws also counts as a successful command; the error is only in the reply's
  // details. The description is preferred because it carries the error's own message, while text
  // is often just "Uncaught".
  if (result.contains("exceptionDetails")) {
    const auto& details = result["exceptionDetails"];
    std::string text = details.value("text", "exception");
    if (details.contains("exception") && details["exception"].contains("description")) {
      text = details["exception"]["description"];
    }
    throw std::runtime_error(text);
  }
  // An undefined result has no "value" member and comes back as null.
  co_return result["result"].value("value", json());
}

Future<json> Chromium::devtools(std::string method, json params) { return command(method, std::move(params)); }

Future<json> Chromium::command(const std::string& method, json params, bool toPage) {
  if (!lostReason_.empty()) return Future<json>::failed(std::runtime_error("chromium is gone: " + lostReason_));
  const int id = nextId_++;
  json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (toPage) message["sessionId"] = session_;
  std::string text = message.dump();
  // The NUL ends the message. It cannot occur earlier, because dump() escapes control characters.
  text.push_back('\0');
  // Registered before the write, and taken out again if the write fails, as no reply would ever
  // come for that id.
  auto& reply = pending_[id];
  auto future = reply.future();
  GError* error = nullptr;
  if (!g_output_stream_write_all(toBrowser_, text.data(), text.size(), nullptr, nullptr, &error)) {
    std::string why = error ? error->message : "write failed";
    if (error) g_error_free(error);
    pending_.erase(id);
    return Future<json>::failed(std::runtime_error("cannot talk to chromium: " + why));
  }
  return future;
}

// Only one read is under way at a time: the next is requested after the callback has used up
// buffer_, which they all share. The callback gets its own heap copy of the shared pointer and
// frees it on each path.
void Chromium::readMore() {
  g_input_stream_read_async(
      fromBrowser_, buffer_, sizeof buffer_, G_PRIORITY_DEFAULT, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Chromium*>> holder(static_cast<std::shared_ptr<Chromium*>*>(data));
        GError* error = nullptr;
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        Chromium* self = **holder;
        if (!self) {
          if (error) g_error_free(error);
          return;
        }
        // Zero is end of file and a negative count an error. Both end the reading for good.
        if (n <= 0) {
          self->lost(error ? error->message : "the browser closed its DevTools pipe");
          if (error) g_error_free(error);
          return;
        }
        self->incoming_.append(self->buffer_, static_cast<std::size_t>(n));
        std::size_t end;
        // A read may bring several messages or part of one. From "A", NUL, "B", NUL, "C" the first
        // two are handled, and "C" stays in incoming_ until its NUL arrives.
        while ((end = self->incoming_.find('\0')) != std::string::npos) {
          std::string text = self->incoming_.substr(0, end);
          self->incoming_.erase(0, end + 1);
          self->received(text);
          // A handler run by received() may have destroyed the browser, so the pointer is checked
          // again before self is used.
          if (!**holder) return;
        }
        self->readMore();
      },
      new std::shared_ptr<Chromium*>(self_));
}

void Chromium::received(const std::string& text) {
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) return;
  if (message.contains("id")) {
    auto it = pending_.find(message["id"].get<int>());
    if (it == pending_.end()) return;
    // Taken out of the map before it is completed, so code that resumes on the reply can send new
    // commands without meeting this entry.
    auto reply = it->second;
    pending_.erase(it);
    if (message.contains("error")) {
      reply.completeError(std::runtime_error("DevTools: " + message["error"].value("message", message.dump())));
    } else {
      reply.complete(message.value("result", json::object()));
    }
    return;
  }
  const std::string method = message.value("method", "");
  const json& params = message.contains("params") ? message["params"] : json::object();
  if (method == "Runtime.bindingCalled" && params.value("name", "") == kBinding) {
    // The payload is a string holding JSON of its own, hence the second parse. Text that is not
    // JSON is dropped.
    json event = json::parse(params.value("payload", ""), nullptr, false);
    if (!event.is_discarded() && onPageEvent) onPageEvent(event);
  } else if (method == "Page.loadEventFired") {
    // Still empty while the first blank tab is being prepared, so a load event from that tab
    // completes nothing.
    if (loaded_) loaded_->complete();
  } else if (method == "Runtime.exceptionThrown") {
    std::printf("chromium page exception: %s\n", params["exceptionDetails"].dump().c_str());
  } else if (method == "Runtime.consoleAPICalled") {
    std::string line;
    for (const auto& argument : params.value("args", json::array())) {
      line += (line.empty() ? "" : " ") + (argument.contains("value") ? argument["value"].dump() : argument.dump());
    }
    std::printf("chromium console: %s\n", line.c_str());
  } else if (method == "Inspector.targetCrashed") {
    // A crashed page counts as losing the browser, even though its process may still be running.
    lost("the page crashed");
  }
}

void Chromium::lost(const std::string& why) {
  // The first reason wins: if the pipe closes after a crash, "the page crashed" is what later
  // errors report.
  if (!lostReason_.empty()) return;
  // Set before the replies are failed, so a command sent in response is refused instead of being
  // added to the map during the loop.
  lostReason_ = why;
  for (auto& [id, reply] : pending_) reply.completeError(std::runtime_error("chromium is gone: " + why));
  pending_.clear();
  // The wait for a page load is not in pending_, so openPage() would hang here without its own
  // error.
  if (loaded_) loaded_->completeError(std::runtime_error("chromium is gone: " + why));
}

}  // namespace tessaron::testing
