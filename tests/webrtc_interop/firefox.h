// Debian's headless Firefox ESR as a second browser engine, driven over WebDriver BiDi.
//
//   Firefox browser;                                   // starts it, with fake camera and microphone
//   await(browser.start());                            // its BiDi session
//   await(browser.openPage(url));
//   auto value = await(browser.evaluate("document.title"));
//
// The browser listens for BiDi on 127.0.0.1 of the caller's network namespace, so run it inside a
// private network. Its output goes to <test output dir>/firefox-<test name>.log. The browser and
// its helper processes are ended when the object goes away.
#pragma once

#include <gio/gio.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "signaling_socket.h"
#include "tessaron/platform/future.h"

namespace tessaron::testing {

class Firefox {
 public:
  // Throws std::runtime_error when firefox-esr is missing or does not start.
  Firefox();
  ~Firefox();
  Firefox(const Firefox&) = delete;
  Firefox& operator=(const Firefox&) = delete;

  // Connects to the browser's BiDi endpoint (waiting for it to listen) and opens a session.
  Future<void> start();

  // Loads the URL in the browser's tab and completes once it has loaded; viewport in CSS pixels.
  Future<void> openPage(std::string url, int width, int height);

  // Evaluates an expression in the page, waits for it if it is a promise, and gives its value
  // (strings, numbers, booleans and null; other values as null). A thrown error fails the future.
  Future<nlohmann::json> evaluate(std::string expression);

 private:
  Future<nlohmann::json> command(const std::string& method, nlohmann::json params);
  void stop();

  GSubprocess* process_ = nullptr;
  std::string profileDirectory_;
  std::shared_ptr<SignalingSocket> socket_;
  std::string context_;
  int nextId_ = 1;
  std::map<int, Completer<nlohmann::json>> pending_;
};

}  // namespace tessaron::testing
