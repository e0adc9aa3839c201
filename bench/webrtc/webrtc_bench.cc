// End-to-end figures of the WebRTC engine: a receiver and a fake camera in two processes, linked
// over a veth pair inside a private network namespace.
//
//   webrtc_bench [seconds-per-run [run-name-part]]
//
// For 720p30 and 1080p30 with H.264 and VP8 it prints the time to "connected" and to the first
// decoded frame, the median and 95th percentile of capture-to-decoded latency (read from the
// capture time the fake camera stamps into each picture), the delivered frame rate and the CPU
// share (of one core) of each side.
#include <glib.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../../plugins/webrtc/src/track_source.h"
#include "tessaron/bench/figures.h"
#include "tessaron/bench/line_channel.h"
#include "tessaron/platform/future.h"
#include "tessaron/platform/main_loop.h"
#include "tessaron/webrtc/capture_stamp.h"
#include "tessaron/webrtc/webrtc.h"

using namespace tessaron;
using namespace tessaron::webrtc;
using Channel = tessaron::bench::LineChannel;
using tessaron::bench::cpuSeconds;
using tessaron::bench::monotonicSeconds;
using tessaron::bench::percentile;

namespace {

// Set before the program re-executes itself, so the second pass through main sees it and goes on
// to the runs instead of calling unshare again.
constexpr const char* kInsideVariable = "TESSARON_WEBRTC_BENCH_INSIDE";

void run(const char* command) {
  if (std::system(command) != 0) {
    std::fprintf(stderr, "failed: %s\n", command);
    std::exit(1);
  }
}

// Turns the default main context while the future is pending, so work dispatched there, including
// the callbacks that may complete it, keeps running. Other handlers can therefore run in the
// middle of a wait.
template <class T>
T wait(const Future<T>& future) {
  while (!future.isDone()) g_main_context_iteration(nullptr, TRUE);
  if constexpr (!std::is_void_v<T>)
    return future.get();
  else
    future.get();
}

// Iterates without blocking and sleeps 1 ms between turns, so the deadline is checked even when no
// event arrives.
void spin(double seconds) {
  double until = monotonicSeconds() + seconds;
  while (monotonicSeconds() < until) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

// Writes "<m-line index> <candidate>", with index 0 when none is given. An event without a
// candidate is not forwarded.
void sendCandidate(Channel& channel, const RTCIceCandidate& c) {
  if (!c.candidate) return;
  channel.send("candidate", std::to_string(c.sdpMLineIndex.value_or(0)) + " " + *c.candidate);
}

// Splits at the first space only, because the candidate text contains spaces itself: "1
// candidate:..." gives index 1 and the rest unchanged. The result is not awaited, so the polling
// loop goes on at once.
void addCandidate(RTCPeerConnection& pc, const std::string& text) {
  auto space = text.find(' ');
  RTCIceCandidate c{text.substr(space + 1), std::nullopt, std::stoi(text.substr(0, space))};
  pc.addCandidate(c).ignore();
}

// With no ICE servers there is no STUN or TURN, so the two sides connect through their own local
// addresses.
engine::ValueMap configuration() {
  return engine::ValueMap{{"iceServers", engine::ValueList{}}, {"sdpSemantics", "unified-plan"}};
}

// The camera side: fake camera, answers the offer, streams until told to stop.
int cameraMain(int fd, int width, int height, const std::string& codec) {
  gst_init(nullptr, nullptr);
  Channel channel(fd);
  // A single entry, so the run exercises the codec named in its configuration.
  PeerConnectionTuning::shared().videoCodecPreference = {codec};
  MediaDevices::useFakeDevices(true, {width, height, 30});
  auto stream = wait(MediaDevices::getUserMedia(engine::ValueMap{
      {"audio", true}, {"video", engine::ValueMap{{"width", width}, {"height", height}, {"frameRate", 30}}}}));
  auto pc = wait(RTCPeerConnection::create(configuration()));
  pc->onIceCandidate = [&](const RTCIceCandidate& c) { sendCandidate(channel, c); };
  // The tracks are added before the loop first polls for the offer, so they are already in place
  // when the answer is created.
  for (auto& track : stream->getTracks()) wait(pc->addTrack(track, stream));
  double cpuAtStart = 0;
  for (;;) {
    for (auto& [kind, text] : channel.poll()) {
      if (kind == "offer") {
        wait(pc->setRemoteDescription({text, "offer"}));
        auto answer = wait(pc->createAnswer());
        wait(pc->setLocalDescription(answer));
        channel.send("answer", answer.sdp);
      } else if (kind == "candidate") {
        addCandidate(*pc, text);
      } else if (kind == "measure") {
        // Taking the baseline here keeps start-up, negotiation and settling out of the camera's
        // CPU figure.
        cpuAtStart = cpuSeconds();
      } else if (kind == "stop") {
        // Sent before closing, so teardown is not counted.
        channel.send("cpu", std::to_string(cpuSeconds() - cpuAtStart));
        wait(pc->close());
        wait(stream->dispose());
        return 0;
      }
    }
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

// Times to connect and to the first frame are in seconds, with -1 meaning it never happened, which
// main prints as -1000ms. A window of 0 means nothing was measured.
struct Figures {
  double connected = -1;
  double firstFrame = -1;
  std::vector<double> latenciesMs;
  int frames = 0;
  double receiverCpu = 0;
  double cameraCpu = 0;
  double window = 0;
};

Figures receiverRun(int fd, double seconds) {
  Channel channel(fd);
  Figures figures;
  auto pc = wait(RTCPeerConnection::create(configuration()));
  // Both start-up times count from here: creating the peer connection is excluded, while making
  // the offer and signalling are included.
  const double start = monotonicSeconds();
  std::mutex mutex;
  bool measuring = false;
  std::shared_ptr<TrackSource> videoSource;
  pc->onIceCandidate = [&](const RTCIceCandidate& c) { sendCandidate(channel, c); };
  pc->onConnectionState = [&](RTCPeerConnectionState state) {
    // Only the first connection counts; a later reconnect leaves the figure alone.
    if (state == RTCPeerConnectionState::kConnected && figures.connected < 0)
      figures.connected = monotonicSeconds() - start;
  };
  pc->onTrack = [&](const RTCTrackEvent& event) {
    if (event.track->kind() != "video" || videoSource) return;
    videoSource = event.track->source();
    videoSource->addSink([&](GstSample* sample) {
      // Read first, so that neither parsing the stamp nor waiting for the lock adds to the
      // latency.
      double arrived = monotonicSeconds();
      auto stamp = readCaptureStamp(gst_sample_get_caps(sample), gst_sample_get_buffer(sample));
      std::lock_guard lock(mutex);
      if (figures.firstFrame < 0) figures.firstFrame = arrived - start;
      if (measuring && stamp) {
        // Seconds become microseconds, then the difference becomes milliseconds: arrival at 12.5 s
        // with stamp 12460000 gives 40 ms. This needs both processes to read the same machine-wide
        // monotonic clock.
        figures.latenciesMs.push_back((arrived * 1e6 - static_cast<double>(*stamp)) / 1000.0);
        figures.frames++;
      }
    });
  };
  // The receiver adds no tracks of its own, so it has to ask for audio and video explicitly.
  auto offer = wait(pc->createOffer({{"offerToReceiveAudio", true}, {"offerToReceiveVideo", true}}));
  wait(pc->setLocalDescription(offer));
  channel.send("offer", offer.sdp);
  bool answered = false;
  while (figures.firstFrame < 0 && monotonicSeconds() - start < 30) {
    for (auto& [kind, text] : channel.poll()) {
      if (kind == "answer") {
        wait(pc->setRemoteDescription({text, "answer"}));
        answered = true;
      } else if (kind == "candidate") {
        addCandidate(*pc, text);
      }
    }
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  // No "stop" is sent on this path; main ends the camera process with SIGTERM.
  if (!answered || figures.firstFrame < 0) return figures;
  spin(1.0);  // let the encoders settle
  channel.send("measure", "");
  double cpuAtStart = cpuSeconds();
  double windowStart = monotonicSeconds();
  {
    std::lock_guard lock(mutex);
    measuring = true;
  }
  spin(seconds);
  {
    std::lock_guard lock(mutex);
    measuring = false;
  }
  // The measured length is used, not the requested one, since spin can overrun: 300 frames in 10.0
  // s give 30.0 fps.
  figures.window = monotonicSeconds() - windowStart;
  figures.receiverCpu = cpuSeconds() - cpuAtStart;
  channel.send("stop", "");
  // If no reply comes within 10 seconds, the camera's CPU stays 0 and the other figures are still
  // reported.
  double deadline = monotonicSeconds() + 10;
  while (monotonicSeconds() < deadline) {
    bool done = false;
    for (auto& [kind, text] : channel.poll()) {
      if (kind == "cpu") {
        figures.cameraCpu = std::stod(text);
        done = true;
      }
    }
    if (done) break;
    g_usleep(2000);
  }
  wait(pc->close());
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (!std::getenv(kInsideVariable)) {
    // Re-run inside a private network namespace so no traffic leaves the machine.
    setenv(kInsideVariable, "1", 1);
    // Creating a network namespace needs privileges; for an ordinary user, -r adds a user
    // namespace in which the caller is mapped to root, which the ip commands need too.
    std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>(geteuid() == 0 ? "--net" : "-rn"),
                            const_cast<char*>("--")};
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink does not terminate the string.
    self[n > 0 ? n : 0] = 0;
    args.push_back(self);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    // Reached only when execvp fails, as success replaces the process.
    std::perror("unshare");
    return 1;
  }
  run("ip link set lo up && ip link add wa type veth peer name wb && ip addr add 10.99.0.1/24 dev wa && "
      "ip addr add 10.99.0.2/24 dev wb && ip link set wa up && ip link set wb up");

  struct Config {
    const char* name;
    int width;
    int height;
    const char* codec;
  };
  const Config configs[] = {{"720p30 H.264", 1280, 720, "H264"},
                            {"720p30 VP8", 1280, 720, "VP8"},
                            {"1080p30 H.264", 1920, 1080, "H264"},
                            {"1080p30 VP8", 1920, 1080, "VP8"}};
  std::printf("%-14s %11s %13s %12s %9s %8s %12s %12s\n", "run", "connected", "first frame", "median lat.", "p95 lat.",
              "fps", "CPU receiver", "CPU camera");
  // Matches any part of the run name: "1080p" selects two runs, and so does "VP8".
  const char* only = argc > 2 ? argv[2] : nullptr;
  for (const auto& config : configs) {
    if (only && !std::strstr(config.name, only)) continue;
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      // _exit skips flushing stdio, so a table header still buffered from the parent is not
      // printed a second time.
      _exit(cameraMain(fds[1], config.width, config.height, config.codec));
    }
    close(fds[1]);
    // A fresh receiver process per run as well, so neither side inherits GStreamer state.
    int report[2];
    if (pipe(report) != 0) return 1;
    pid_t receiver = fork();
    if (receiver == 0) {
      close(report[0]);
      gst_init(nullptr, nullptr);
      Figures f = receiverRun(fds[0], seconds);
      char line[512];
      double fps = f.window > 0 ? f.frames / f.window : 0;
      std::snprintf(line, sizeof line, "%-14s %9.0fms %11.0fms %10.1fms %7.1fms %8.1f %11.0f%% %11.0f%%\n", config.name,
                    f.connected * 1000, f.firstFrame * 1000, percentile(f.latenciesMs, 0.5),
                    percentile(f.latenciesMs, 0.95), fps, f.window > 0 ? 100 * f.receiverCpu / f.window : 0,
                    f.window > 0 ? 100 * f.cameraCpu / f.window : 0);
      if (write(report[1], line, std::strlen(line)) < 0) std::perror("write");
      _exit(0);
    }
    // The parent must drop its write end, or the read below would never see end of file if the
    // receiver died without reporting.
    close(report[1]);
    char line[512] = {0};
    ssize_t got = read(report[0], line, sizeof line - 1);
    close(report[0]);
    waitpid(receiver, nullptr, 0);
    // Ends a camera that was never told to stop. One that has already exited stays a zombie until
    // waitpid, so its pid cannot have been reused.
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    close(fds[0]);
    std::printf("%s", got > 0 ? line : "(no figures)\n");
    std::fflush(stdout);
  }
  return 0;
}
