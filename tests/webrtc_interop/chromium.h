// Debian's headless chromium as an independent libwebrtc peer, driven over the DevTools protocol.
//
//   Chromium browser;                                 // starts it, with fake camera and microphone
//   await(browser.openPage(interopPageUrl()));        // the page that holds the RTCPeerConnection
//   auto sdp = await(browser.call("startReceiver", {"video/VP8"}));
//   browser.onPageEvent = [](nlohmann::json event) { ... };   // what the page reports
//
// The browser talks DevTools over a pipe (--remote-debugging-pipe: it reads fd 3 and writes fd 4,
// one NUL-terminated JSON message each way). It runs in the caller's network namespace, so a test
// inside a private network keeps all of its traffic there. Its output goes to
// <test output dir>/chromium-<test name>.log. The browser and its helper processes are ended when
// the object goes away.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaron/platform/future.h"

namespace tessaron::testing {

// The file: URL of tests/webrtc_interop/interop_page.html (a secure context, so getUserMedia works).
std::string interopPageUrl();

class Chromium {
 public:
  // The browser's own fake camera and microphone, or the computer's devices (and no others).
  enum class Devices { fake, system };
  // Throws std::runtime_error when chromium is missing or does not start. The extra arguments go
  // before the first page (for example "--enable-features=…").
  explicit Chromium(Devices devices = Devices::fake, const std::vector<std::string>& extraArguments = {});
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // Opens the URL in a new tab and completes once it has loaded. The page can report to the test
  // through the function `tessaronEvent(text)`, whose argument must be JSON.
  // deviceMetrics: the parameters of Emulation.setDeviceMetricsOverride (a phone's screen, with
  // touch), set before the page loads. scriptBeforeLoad: run in every document of the tab before
  // the document's own scripts (Page.addScriptToEvaluateOnNewDocument).
  Future<void> openPage(std::string url, nlohmann::json deviceMetrics = nullptr, std::string scriptBeforeLoad = {});

  // Evaluates a script expression in the page, waits for its promise and gives its value. asUser: as
  // if the user had just touched the page (a start button needs that for sound and the wake lock).
  Future<nlohmann::json> evaluate(std::string expression, bool asUser = false);

  // Sends a DevTools command to the page.
  Future<nlohmann::json> devtools(std::string method, nlohmann::json params = nlohmann::json::object());

  // Calls a function of the page with JSON arguments, waits for the promise it returns, and gives
  // its value (null for undefined). A thrown error fails the future with its message.
  Future<nlohmann::json> call(std::string function, nlohmann::json arguments = nlohmann::json::array());

  // The browser's main process (its helpers are its descendants), or 0 when it is not running.
  int processId() const;

  // Everything the page passed to tessaronEvent, on the main loop.
  std::function<void(const nlohmann::json&)> onPageEvent;

 private:
  Future<nlohmann::json> command(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                                 bool toPage = true);
  void readMore();
  void received(const std::string& text);
  void lost(const std::string& why);
  void stop();

  GSubprocess* process_ = nullptr;
  GOutputStream* toBrowser_ = nullptr;
  GInputStream* fromBrowser_ = nullptr;
  GCancellable* cancel_ = nullptr;
  std::string userDataDirectory_;
  std::string incoming_;
  char buffer_[65536];
  int nextId_ = 1;
  std::map<int, Completer<nlohmann::json>> pending_;
  std::string session_;
  std::shared_ptr<Completer<void>> loaded_;
  std::string lostReason_;
  // Read callbacks hold this, not the object: the last read finishes after the object is gone.
  std::shared_ptr<Chromium*> self_ = std::make_shared<Chromium*>(this);
};

}  // namespace tessaron::testing
