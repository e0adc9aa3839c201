// A phone without the Tessaron app on the USB cable: the real receiver finds that the app's activity
// does not exist and opens its camera page in the phone's browser through adb. A fake adb records its
// calls and, for each reverse tunnel, runs a forwarder from the phone's loopback to the computer's
// (two network namespaces standing in for phone and computer, the forwarder for the cable). Headless
// Chromium, as a 390 × 844 touch phone with its fake camera, opens http://localhost:PORT without any
// certificate flag and streams over WebCodecs into the USB video receiver.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "chromium.h"
#include "phone_and_stage.h"
#include "soup_clients.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/desktop_program.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/scratch_directory.h"
#include "tessaron/testing/test_paths.h"

namespace tessaron::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One phone, whose app is missing: "am start" of its activity says so, as Android's am does, with a
// zero exit status.
constexpr const char* kFakeAdb = R"SH(#!/bin/sh
line=""
for argument in "$@"; do line="$line$(printf '\037')$argument"; done
printf '%s\n' "$line" >> "@DIR@/calls.log"
case " $* " in
  " devices -l ")
    printf 'List of devices attached\nR58M40ABCDE            device usb:1-4 product:panther model:Pixel_7 device:panther transport_id:3\n' ;;
  *" reverse --remove "*) ;;
  *" reverse tcp:"*)
    python3 "@DIR@/cable.py" "@PHONE@" "${5#tcp:}" </dev/null >>"@DIR@/cable.log" 2>&1 &
    echo $! >> "@DIR@/cable.pids" ;;
  *" com.vantrelo.tessaron/.MainActivity "*)
    printf 'Starting: Intent { act=com.vantrelo.tessaron.START_USB_PAIRING cmp=com.vantrelo.tessaron/.MainActivity }\n'
    printf 'Error type 3\nError: Activity class {com.vantrelo.tessaron/com.vantrelo.tessaron.MainActivity} does not exist.\n' ;;
esac
exit 0
)SH";

// The cable: listens on the phone's 127.0.0.1:PORT and connects each arrival to the computer's.
constexpr const char* kCable = R"PY(import ctypes, os, socket, sys, threading
libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000
home = os.open('/proc/thread-self/ns/net', os.O_RDONLY)
phone = os.open(sys.argv[1], os.O_RDONLY)
port = int(sys.argv[2])
if libc.setns(phone, CLONE_NEWNET) != 0:
    raise OSError(ctypes.get_errno(), 'setns into the phone')
listener = socket.create_server(('127.0.0.1', port))
if libc.setns(home, CLONE_NEWNET) != 0:
    raise OSError(ctypes.get_errno(), 'setns back')

def carry(source, target):
    try:
        while data := source.recv(65536):
            target.sendall(data)
    except OSError:
        pass
    for end in (source, target):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

while True:
    phone_end, _ = listener.accept()
    try:
        computer_end = socket.create_connection(('127.0.0.1', port))
    except OSError:
        phone_end.close()
        continue
    for end in (phone_end, computer_end):
        end.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    threading.Thread(target=carry, args=(phone_end, computer_end), daemon=True).start()
    threading.Thread(target=carry, args=(computer_end, phone_end), daemon=True).start()
)PY";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, std::string text, const std::string& directory,
               const std::string& phoneNamespace) {
  for (auto [mark, value] : {std::pair<std::string, std::string>{"@DIR@", directory}, {"@PHONE@", phoneNamespace}}) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  std::ofstream(path, std::ios::binary) << text;
  g_chmod(path.c_str(), 0755);
}

// Every adb call so far, each as its arguments after the program's path.
std::vector<std::vector<std::string>> adbCalls(const std::string& log) {
  std::vector<std::vector<std::string>> calls;
  std::istringstream lines(readFile(log));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> arguments;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\037');) arguments.push_back(field);
    if (!arguments.empty()) arguments.erase(arguments.begin());
    calls.push_back(std::move(arguments));
  }
  return calls;
}

std::optional<std::size_t> indexOf(const std::vector<std::vector<std::string>>& calls,
                                   const std::vector<std::string>& call) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i] == call) return i;
  }
  return std::nullopt;
}

std::string pageStatus(Chromium& browser) {
  auto reading = browser.evaluate("document.querySelector('#status .pill-text')?.textContent ?? ''");
  return await(reading).get<std::string>();
}

// The receiver's status line names this text as its message now.
bool shows(const Program& program, const std::string& text) {
  return program.lastStatus().find("\"" + text + "\"") != std::string::npos;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(UsbBrowserCamera, APhoneWithoutTheAppStreamsFromItsBrowserThroughTheCable) {
  for (const char* tool : {"Xvfb", "xdotool", "import", "python3"}) {
    if (!g_find_program_in_path(tool)) GTEST_SKIP() << tool << " is not installed.";
  }
  ScratchDirectory scratch("tessaron-usb-browser-camera");
  VethPair namespaces;
  const std::string phoneNamespace = "/run/netns/" + namespaces.namespaceB();
  const std::string adb = scratch.path() + "/adb";
  writeFile(adb, kFakeAdb, scratch.path(), phoneNamespace);
  writeFile(scratch.path() + "/cable.py", kCable, scratch.path(), phoneNamespace);
  struct Forwarders {
    std::string pids;
    // Only the forwarders this test's fake adb started, each by its id.
    std::string log;
    ~Forwarders() {
      std::ofstream(testOutputDirectory() + "/usb-browser-camera-cable.log") << readFile(log);
      std::istringstream list(readFile(pids));
      for (int pid = 0; list >> pid;) kill(pid, SIGTERM);
    }
  } forwarders{scratch.path() + "/cable.pids", scratch.path() + "/cable.log"};

  XServer receiverScreen("usb-browser-camera-");
  const std::string home = scratch.path() + "/receiver";
  writePreferences(home, R"({"preferredRole": "receiver", "launchDirectly": true, "defaultTransport": "usb",
                             "virtualCameraEnabled": false})");
  // ip netns exec gives the program a mount namespace of its own: the fake adb stands where the
  // system's would, for it alone.
  const std::vector<std::string> withFakeAdb{
      "sh", "-c",
      "for t in /usr/bin/adb /usr/local/bin/adb; do [ -e \"$t\" ] && { mount --bind \"$0\" \"$t\" || exit 1; }; "
      "done; PATH=\"${0%/*}:$PATH\" exec \"$@\"",
      adb, bundleDirectory() + "/tessaron-desktop"};
  std::optional<Program> receiver;
  receiver.emplace("receiver", receiverScreen, namespaces.commandIn(VethPair::Side::A, withFakeAdb), home);
  ASSERT_TRUE(receiver->started());

  // The app's activity is missing, so the receiver sends the phone's browser to the page.
  const std::string callLog = scratch.path() + "/calls.log";
  std::vector<std::vector<std::string>> calls;
  std::optional<std::size_t> view;
  ASSERT_TRUE(runUntil(
      [&] {
        calls = adbCalls(callLog);
        for (std::size_t i = 0; i < calls.size(); ++i) {
          if (std::find(calls[i].begin(), calls[i].end(), "android.intent.action.VIEW") != calls[i].end()) view = i;
        }
        return view.has_value();
      },
      30s))
      << "no VIEW call; last status " << receiver->lastStatus() << "\n"
      << readFile(callLog);
  const std::vector<std::string>& viewCall = calls[*view];
  ASSERT_EQ(viewCall.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(viewCall.begin(), viewCall.end() - 1),
            (std::vector<std::string>{"-s", "R58M40ABCDE", "shell", "am", "start", "-a", "android.intent.action.VIEW",
                                      "-d"}));
  std::smatch parts;
  const std::string escaped = viewCall.back();
  ASSERT_TRUE(
      std::regex_match(escaped, parts, std::regex(R"(http://localhost:(\d+)/#t=([A-Za-z0-9_-]{24})\\&q=(\w+))")))
      << escaped;
  const std::string port = parts[1], token = parts[2];
  const std::string link = "http://localhost:" + port + "/#t=" + token + "&q=" + std::string(parts[3]);
  const auto appStart = std::find_if(calls.begin(), calls.end(), [](const std::vector<std::string>& call) {
    return std::find(call.begin(), call.end(), "com.vantrelo.tessaron/.MainActivity") != call.end();
  });
  ASSERT_NE(appStart, calls.end());
  EXPECT_LT(appStart - calls.begin(), static_cast<long>(*view)) << "the app is tried first";
  const auto videoTunnel = indexOf(calls, {"-s", "R58M40ABCDE", "reverse", "tcp:27383", "tcp:27383"});
  const auto pageTunnel = indexOf(calls, {"-s", "R58M40ABCDE", "reverse", "tcp:" + port, "tcp:" + port});
  ASSERT_TRUE(videoTunnel && pageTunnel) << readFile(callLog);
  EXPECT_LT(*pageTunnel, *view);

  runFor(1500ms);
  shot(receiverScreen, "1-receiver-browser-opened");

  std::unique_ptr<Chromium> phone;
  {
    ScopedNetworkNamespace inside(namespaces.namespaceB());
    phone = std::make_unique<Chromium>();
    // Only the cable reaches the door: the computer's other address does not.
    auto direct = plainGet("http://" + namespaces.addressA() + ":" + port + "/", {});
    EXPECT_EQ(await(direct).status, 0u) << "the door must listen on 127.0.0.1 only";
  }
  await(phone->openPage(link, kPortraitPhone));
  EXPECT_EQ(await(phone->evaluate("isSecureContext")), true);
  EXPECT_EQ(await(phone->evaluate("location.hash")), "");

  const auto pressed = std::chrono::steady_clock::now();
  await(phone->evaluate("document.querySelector('#start').click()", true));
  ASSERT_TRUE(runUntil([&] { return pageStatus(*phone) == "Live to receiver"; }, 60s)) << pageStatus(*phone);
  const double pageLive = secondsSince(pressed);
  ASSERT_TRUE(runUntil([&] { return receiver->timesShown("Live over USB") == 1; }, 30s)) << receiver->lastStatus();
  const double receiverLive = secondsSince(pressed);
  std::cout << "[ figures  ] \"Start camera\" to the page's first frame sent: " << pageLive * 1000
            << " ms; to \"Live over USB\" seen in the receiver's log: " << receiverLive * 1000 << " ms\n";

  runFor(1500ms);
  auto first = shot(receiverScreen, "2-receiver-live");
  runFor(700ms);
  auto later = shot(receiverScreen, "2-receiver-live-later");
  ASSERT_TRUE(first && later);
  EXPECT_GT(changedPixels(first.get(), later.get(), kStageLeft, kStageTop, kStageRight, kStageBottom), 20)
      << "the receiver's picture does not move";

  // While the page is live, the door refuses every other socket through the cable.
  {
    ScopedNetworkNamespace inside(namespaces.namespaceB());
    const std::string origin = "http://localhost:" + port;
    const std::string socket = "ws://127.0.0.1:" + port + "/ws";
    struct Refusal {
      const char* name;
      std::string uri;
      std::map<std::string, std::string> headers;
    };
    const Refusal refusals[] = {
        {"no token", socket, {{"Origin", origin}}},
        {"other origin", socket + "?token=" + token, {{"Origin", "http://localhost.example.test:" + port}}},
        {"second socket", socket + "?token=" + token, {{"Origin", origin}}},
    };
    for (const auto& refusal : refusals) {
      auto connecting = connectClient(refusal.uri, refusal.headers);
      const ClientResult result = await(connecting);
      EXPECT_FALSE(result.socket) << refusal.name;
      EXPECT_EQ(result.status, SOUP_STATUS_UNAUTHORIZED) << refusal.name;
    }
    auto missing = plainGet(origin + "/secret.txt", {});
    EXPECT_EQ(await(missing).status, SOUP_STATUS_NOT_FOUND);
  }
  EXPECT_EQ(pageStatus(*phone), "Live to receiver");

  // A quality asked for from the receiver's menu travels down the cable to the page's camera.
  auto previewSize = [&] {
    auto reading = phone->evaluate(
        "(() => { const v = document.querySelector('#preview'); return [v.videoWidth, v.videoHeight]; })()");
    return await(reading);
  };
  EXPECT_EQ(previewSize(), json::array({1920, 1080}));
  receiverScreen.click(200, 666);
  runFor(800ms);
  shot(receiverScreen, "3-quality-menu");
  // The page's hello offered what the fake camera can do: "720p 30 FPS" and "1080p 30 FPS".
  receiverScreen.click(198, 554);
  EXPECT_TRUE(runUntil([&] { return previewSize() == json::array({1280, 720}); }, 20s)) << previewSize();
  runFor(1500ms);
  shot(receiverScreen, "4-receiver-at-720p");
  EXPECT_EQ(pageStatus(*phone), "Live to receiver");
  EXPECT_TRUE(shows(*receiver, "Live over USB")) << receiver->lastStatus();

  // Stop on the phone ends the receiver's stream in its own words.
  await(phone->evaluate("document.querySelector('#stop').click()", true));
  EXPECT_TRUE(runUntil([&] { return shows(*receiver, "The phone ended the USB video connection."); }, 20s))
      << receiver->lastStatus();
  shot(receiverScreen, "5-receiver-after-stop");

  // Choosing "Phone browser" starts again and sends the browser to the page without trying the app.
  const std::size_t before = adbCalls(callLog).size();
  receiverScreen.click(1162, 280);
  std::vector<std::vector<std::string>> again;
  EXPECT_TRUE(runUntil(
      [&] {
        calls = adbCalls(callLog);
        again.assign(calls.begin() + static_cast<long>(std::min(before, calls.size())), calls.end());
        return std::any_of(again.begin(), again.end(), [](const std::vector<std::string>& call) {
          return std::find(call.begin(), call.end(), "android.intent.action.VIEW") != call.end();
        });
      },
      30s))
      << readFile(callLog);
  EXPECT_FALSE(std::any_of(again.begin(), again.end(), [](const std::vector<std::string>& call) {
    return std::find(call.begin(), call.end(), "com.vantrelo.tessaron/.MainActivity") != call.end();
  }));
  runFor(1500ms);
  shot(receiverScreen, "6-receiver-phone-browser-chosen");
}

}  // namespace
}  // namespace tessaron::testing
