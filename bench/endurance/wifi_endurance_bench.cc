// Wi-Fi endurance between two session controllers with the real signalling and WebRTC services and
// the engine's test-pattern camera, each in a process of its own on either side of a veth pair
// (two private network namespaces; needs root):
//
//   wifi_endurance_bench cycles [count]     pair, stream 3 s, unpair; count times (default 100), 720p30
//   wifi_endurance_bench stream [seconds]   one 1080p30 stream (default 3600)
//
// Every 10 s it samples resident memory, open file descriptors and threads of both sides, and at
// the end prints their growth after the warm-up (the first 10 cycles, or the first 2 minutes), with
// the frame rate the receiver showed. The two sides are driven over their standard input and output
// by this process, which holds no session of its own.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_services.h"
#include "tessaron/bench/figures.h"
#include "tessaron/bench/process_sampler.h"
#include "tessaron/platform/timer.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/media_devices.h"
#include "tessaron/webrtc/video_renderer.h"

using namespace tessaron;
using namespace tessaron::testing;
using tessaron::bench::GrowthLog;
using tessaron::bench::monotonicSeconds;
using tessaron::bench::sampleProcess;

namespace {

constexpr double kSampleEvery = 10;

// ---- the two sides: commands on standard input, one answer line each on standard output ----

void answer(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Waits on the main loop until the condition holds; false after the limit.
Future<bool> eventually(std::function<bool()> condition, std::chrono::seconds limit) {
  const double until = monotonicSeconds() + static_cast<double>(limit.count());
  while (!condition()) {
    if (monotonicSeconds() > until) co_return false;
    co_await delay(std::chrono::milliseconds(100));
  }
  co_return true;
}

Future<void> receiverCommand(SessionController& receiver, std::string command) {
  if (command == "start") {
    co_await receiver.startReceiver(LinkTransport::wifi);
    answer(receiver.pairing() ? "link " + receiver.pairing()->uri() : "failed " + receiver.status().message);
  } else if (command == "wait-live") {
    // Live, and pictures arriving.
    const auto before = receiver.remoteRenderer().framesReceived();
    const bool live = co_await eventually(
        [&] {
          return receiver.status().message == "Camera is live" &&
                 receiver.remoteRenderer().framesReceived() >= before + 30;
        },
        std::chrono::seconds(60));
    answer(live ? "live" : "timeout " + receiver.status().message);
  } else if (command == "frames") {
    const auto frame = receiver.remoteRenderer().currentFrame();
    answer("frames " + std::to_string(receiver.remoteRenderer().framesReceived()) + " " + std::to_string(frame.width) +
           "x" + std::to_string(frame.height) + " " + receiver.status().message);
  } else if (command == "stop") {
    co_await receiver.stop();
    answer("stopped");
  }
}

Future<void> cameraCommand(SessionController& camera, std::string command) {
  if (command.rfind("join ", 0) == 0) {
    camera.startSender(PairingInfo::parse(command.substr(5))).ignore();
    answer("joining");
  } else if (command == "wait-ended") {
    // The receiver's goodbye reaches the camera as "Receiver disconnected."; then it tears down.
    const bool ended =
        co_await eventually([&] { return camera.status().phase == LinkPhase::failed; }, std::chrono::seconds(60));
    const std::string message = camera.status().message;
    co_await camera.stop();
    answer(ended ? "ended " + message : "timeout " + message);
  }
}

int runSide(const std::string& role, int width, int height) {
  ensureXvfb();
  webrtc::MediaDevices::useFakeDevices(true, webrtc::FakeCameraMode{width, height, 30});
  ControllerHarness side;
  side.useRealMedia = true;
  SessionController& controller = side.readyController();
  if (role == "camera") await(controller.setSendVideoEnabled(true));
  // The stored quality: asking a running link for one does nothing before the link starts.
  await(controller.setQuality(height >= 1080 ? "1080p30" : "720p30"));

  std::string pending;
  bool quit = false;
  struct Context {
    std::string* pending;
    bool* quit;
    std::function<void(std::string)> run;
  } context{&pending, &quit, [&](std::string line) {
              if (role == "receiver") {
                receiverCommand(controller, std::move(line)).ignore();
              } else {
                cameraCommand(controller, std::move(line)).ignore();
              }
            }};
  g_unix_fd_add(
      0, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* c = static_cast<Context*>(data);
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
          *c->quit = true;
          return G_SOURCE_REMOVE;
        }
        c->pending->append(buffer, static_cast<std::size_t>(n));
        for (auto end = c->pending->find('\n'); end != std::string::npos; end = c->pending->find('\n')) {
          std::string line = c->pending->substr(0, end);
          c->pending->erase(0, end + 1);
          c->run(std::move(line));
        }
        return G_SOURCE_CONTINUE;
      },
      &context);
  while (!quit) g_main_context_iteration(nullptr, TRUE);
  await(controller.stop());
  return 0;
}

// ---- this process: starts both sides, drives them, samples them ----

class Side {
 public:
  Side(const std::string& name, std::vector<std::string> argv) : name_(name), log_(name) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int in = -1, out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
                                  nullptr, &pid_, &in, &out, nullptr, &error)) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("The " + name + " did not start: " + message);
    }
    in_ = in;
    out_ = out;
  }
  ~Side() {
    ::close(in_);
    const double until = monotonicSeconds() + 20;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (monotonicSeconds() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      g_usleep(50'000);
    }
    ::close(out_);
  }

  // Sends a command and returns its answer line.
  std::string ask(const std::string& command, int timeoutSeconds = 120) {
    const std::string line = command + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("The " + name_ + " is gone.");
    }
    while (true) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string reply = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        // Other output of the side (logs) is passed on; answers are known words.
        for (const char* word : {"link ", "failed ", "live", "timeout ", "frames ", "stopped", "joining", "ended "}) {
          if (reply.rfind(word, 0) == 0) return reply;
        }
        std::printf("  [%s] %s\n", name_.c_str(), reply.c_str());
        continue;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeoutSeconds * 1000) <= 0) throw std::runtime_error("The " + name_ + " did not answer.");
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("The " + name_ + " ended.");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void sample(double seconds) { log_.add(sampleProcess(pid_, seconds)); }
  const GrowthLog& log() const { return log_; }

 private:
  std::string name_;
  GrowthLog log_;
  GPid pid_ = 0;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

std::string selfPath() {
  gchar* path = g_file_read_link("/proc/self/exe", nullptr);
  std::string result = path ? path : "";
  g_free(path);
  return result;
}

void expect(const std::string& reply, const std::string& word) {
  if (reply.rfind(word, 0) != 0) throw std::runtime_error("Expected \"" + word + "\", got \"" + reply + "\".");
}

int drive(const std::string& mode, double amount) {
  const bool cycles = mode == "cycles";
  const std::string size = cycles ? "1280x720" : "1920x1080";
  VethPair cable;
  const std::string exe = selfPath();
  Side receiver("receiver", cable.commandIn(VethPair::Side::A, {exe, "--side=receiver", size}));
  Side camera("camera", cable.commandIn(VethPair::Side::B, {exe, "--side=camera", size}));
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("%s; %s; load average at start %.2f %.2f %.2f on %ld cores\n",
              cycles ? "pair/stream 3 s/unpair cycles at 720p30" : "one 1080p30 stream", cable.addressA().c_str(),
              load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
  const double start = monotonicSeconds();
  double lastSample = -kSampleEvery;
  auto sampleIfDue = [&] {
    const double now = monotonicSeconds() - start;
    if (now - lastSample < kSampleEvery) return;
    lastSample = now;
    receiver.sample(now);
    camera.sample(now);
  };
  auto pair = [&] {
    const std::string link = receiver.ask("start");
    expect(link, "link ");
    expect(camera.ask("join " + link.substr(5)), "joining");
    expect(receiver.ask("wait-live"), "live");
  };
  auto unpair = [&] {
    expect(receiver.ask("stop"), "stopped");
    expect(camera.ask("wait-ended"), "ended ");
  };

  double warmUp = 120;
  if (cycles) {
    const int count = static_cast<int>(amount);
    for (int i = 0; i < count; ++i) {
      pair();
      const double streamUntil = monotonicSeconds() + 3;
      while (monotonicSeconds() < streamUntil) g_usleep(100'000);
      unpair();
      if (i == 9) warmUp = monotonicSeconds() - start;
      sampleIfDue();
      if ((i + 1) % 10 == 0) std::printf("cycle %d done at %.0f s\n", i + 1, monotonicSeconds() - start);
    }
  } else {
    pair();
    long firstFrames = -1;
    double firstAt = 0;
    std::string lastReply;
    while (monotonicSeconds() - start < amount) {
      g_usleep(static_cast<gulong>(kSampleEvery * 1e6));
      sampleIfDue();
      lastReply = receiver.ask("frames");
      long frames = std::atol(lastReply.c_str() + 7);
      if (firstFrames < 0) {
        firstFrames = frames;
        firstAt = monotonicSeconds();
      } else {
        std::printf("  %s (%.1f frames/s so far)\n", lastReply.c_str(),
                    static_cast<double>(frames - firstFrames) / (monotonicSeconds() - firstAt));
      }
    }
  }
  // The last sample of a stream is taken while it still runs: after the unpair, the session's
  // pipelines are gone and the growth would read as a shrinkage.
  const double end = monotonicSeconds() - start;
  receiver.sample(end);
  camera.sample(end);
  if (!cycles) unpair();
  getloadavg(load, 3);
  std::printf("ran %.0f s; load average at the end %.2f %.2f %.2f\n", end, load[0], load[1], load[2]);
  receiver.log().printGrowth(warmUp);
  camera.log().printGrowth(warmUp);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strncmp(argv[1], "--side=", 7) == 0) {
    int width = 1280, height = 720;
    std::sscanf(argv[2], "%dx%d", &width, &height);
    return runSide(argv[1] + 7, width, height);
  }
  const std::string mode = argc > 1 ? argv[1] : "cycles";
  if (mode != "cycles" && mode != "stream") {
    std::fprintf(stderr, "usage: %s cycles [count] | stream [seconds]\n", argv[0]);
    return 2;
  }
  const double amount = argc > 2 ? std::atof(argv[2]) : (mode == "cycles" ? 100 : 3600);
  try {
    return drive(mode, amount);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
