// The reference sender of the USB video protocol (docs/usb-protocol.md): what the phone's
// application does once adb has opened the reverse tunnel. It streams a moving test pattern or a
// V4L2 camera as H.264 (and optionally an Opus tone), reports capabilities and rotation, and can
// send every control message. Tests and benchmarks drive it.
//
//   tessaron-usb-sender --token TOKEN [--port 27383] [--profile 1080p30] [--device /dev/video0]
//                       [--audio] [--frames N] [--duration SECONDS] [--send TYPE[=VALUE]]...
#include <arpa/inet.h>
#include <glib-unix.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reference_profiles.h"
#include "tessaron/native/usb_video_protocol.h"
#include "tessaron/webrtc/capture_stamp.h"

namespace {

using nlohmann::json;
using namespace tessaron::usbvideo;

using Profile = ReferenceProfile;

// Zero means no limit for frames and duration, and a negative garbageAfter turns that fault
// injection off.
struct Options {
  std::string host = "127.0.0.1";
  int port = 27383;
  std::string token;
  // Index 2 is 1080p30, so reordering the table would silently change the default.
  const Profile* profile = &kReferenceProfiles[2];
  std::string device;
  bool audio = false;
  long frames = 0;
  double duration = 0;
  int profileMask = 0x0f;
  int rotation = 0;
  std::string orientation = "landscape";
  int protocolVersion = kProtocolVersion;
  std::vector<std::pair<std::string, std::string>> controls;
  long garbageAfter = -1;
  bool garbageFirst = false;
  std::string pattern = "ball";
  double linger = 0;
  bool stamp = false;
};

void usage() {
  std::fprintf(stderr,
               "usage: tessaron-usb-sender --token TOKEN [--host 127.0.0.1] [--port 27383]\n"
               "         [--profile 720p30|720p60|1080p30|1080p60] [--device /dev/videoN] [--audio]\n"
               "         [--frames N] [--duration SECONDS] [--profile-mask N] [--rotation DEGREES]\n"
               "         [--orientation TEXT] [--pattern NAME] [--send TYPE[=VALUE]]...\n"
               "         [--protocol-version N] [--garbage-after FRAMES] [--garbage-first] [--linger SECONDS]\n"
               "         [--stamp]   (capture time in each picture's top rows, for latency to the screen)\n"
               "control types: capabilities=MASK sourceRotation=DEGREES requestQuality=ID\n"
               "               requestOrientation=MODE senderFailed[=MESSAGE] stopRequested ping\n"
               "               videoFormat=FRAMERATE\n");
}

// Returns nothing only for --help. Bad input throws, including from the std::sto* conversions, and
// main turns that into the usage text.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the next argument by advancing the loop's own index, so a value that looks like an
    // option is still taken as a value.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      usage();
      return std::nullopt;
    } else if (arg == "--host") {
      o.host = value();
    } else if (arg == "--port") {
      o.port = std::stoi(value());
    } else if (arg == "--token") {
      o.token = value();
    } else if (arg == "--profile") {
      std::string id = value();
      // Cleared first, so that an unknown id is reported instead of leaving the default in place.
      o.profile = nullptr;
      for (const auto& p : kReferenceProfiles) {
        if (id == p.id) o.profile = &p;
      }
      if (!o.profile) throw std::invalid_argument("unknown profile " + id);
    } else if (arg == "--device") {
      o.device = value();
    } else if (arg == "--audio") {
      o.audio = true;
    } else if (arg == "--frames") {
      o.frames = std::stol(value());
    } else if (arg == "--duration") {
      o.duration = std::stod(value());
    } else if (arg == "--profile-mask") {
      // Base 0 reads the prefix, so 15, 0x0f and 017 all give 15.
      o.profileMask = std::stoi(value(), nullptr, 0);
    } else if (arg == "--rotation") {
      o.rotation = std::stoi(value());
    } else if (arg == "--orientation") {
      o.orientation = value();
    } else if (arg == "--pattern") {
      o.pattern = value();
    } else if (arg == "--protocol-version") {
      o.protocolVersion = std::stoi(value());
    } else if (arg == "--send") {
      std::string control = value();
      auto eq = control.find('=');
      // Splits at the first '=' only: "senderFailed=a=b" gives the value "a=b", and "ping" gives
      // an empty value.
      o.controls.emplace_back(control.substr(0, eq), eq == std::string::npos ? std::string() : control.substr(eq + 1));
    } else if (arg == "--garbage-after") {
      o.garbageAfter = std::stol(value());
    } else if (arg == "--linger") {
      o.linger = std::stod(value());
    } else if (arg == "--garbage-first") {
      o.garbageFirst = true;
    } else if (arg == "--stamp") {
      o.stamp = true;
    } else {
      throw std::invalid_argument("unknown option " + arg);
    }
  }
  // --help has already returned by now, so it works without a token.
  if (o.token.empty()) throw std::invalid_argument("--token is required");
  return o;
}

// Types not listed here, such as ping and stopRequested, go out with the type alone.
json controlMessage(const std::string& type, const std::string& value) {
  json m{{"type", type}};
  if (type == "capabilities") m["profileMask"] = std::stoi(value, nullptr, 0);
  if (type == "sourceRotation") m["rotation"] = std::stoi(value);
  if (type == "requestQuality") m["quality"] = value;
  if (type == "requestOrientation") m["orientation"] = value;
  if (type == "senderFailed" && !value.empty()) m["message"] = value;
  if (type == "videoFormat" && !value.empty()) m["frameRate"] = std::stoi(value);
  return m;
}

// True when the access unit carries a sequence parameter set (NAL type 7).
bool hasSequenceParameters(const std::uint8_t* data, std::size_t size) {
  // Looking for the three-byte start code also finds the four-byte form, which ends in the same
  // bytes. The low five bits of the next byte are the NAL type: 0x67 & 0x1f is 7. Buffers under
  // four bytes never enter the loop.
  for (std::size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1f) == 7) return true;
  }
  return false;
}

// One streaming session, used once through run(). Three kinds of thread meet here: the main loop,
// the reader thread, and GStreamer's streaming threads, which call the sample handlers. Writes to
// the socket are serialised by writeMutex_, reads belong to one thread at a time, and whichever
// thread ends the session does so through finish().
class Sender {
 public:
  explicit Sender(Options options) : options_(std::move(options)) {}

  // Returns the process exit code: 0 for a planned end, 2 when the receiver rejects the greeting,
  // 3 for a failed connection, greeting or send, 4 when the receiver ends the stream, and 5 when
  // the pipeline fails.
  int run();

 private:
  bool connectSocket();
  bool sendAll(const std::string& bytes);
  bool sendFrame(FrameType type, std::uint8_t flags, std::uint64_t timestampUs, std::string_view payload);
  bool readFrame(FrameHeader& header, std::string& payload);
  bool buildPipeline();
  void readerLoop();
  void finish(int code);
  void onVideoSample(GstAppSink* sink);
  void onAudioSample(GstAppSink* sink);
  std::uint64_t captureTimeUs(GstSample* sample) const;

  Options options_;
  int fd_ = -1;
  std::mutex writeMutex_;
  GMainLoop* loop_ = nullptr;
  GstElement* pipeline_ = nullptr;
  // Holds its own reference, because the reader thread sends key frame requests through it; run()
  // releases it at the end.
  GstElement* videoSink_ = nullptr;
  std::atomic<long> framesSent_{0};
  std::atomic<int> exitCode_{0};
  std::atomic<bool> finished_{false};
};

// Takes a dotted IPv4 address only and resolves no names.
bool Sender::connectSocket() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(options_.port));
  if (inet_pton(AF_INET, options_.host.c_str(), &address.sin_addr) != 1) return false;
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  int one = 1;
  // Switches off Nagle's algorithm, so that small control and audio frames are not held back until
  // earlier data is acknowledged.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

bool Sender::sendAll(const std::string& bytes) {
  // Held for the whole buffer, not for each send() call. If the kernel takes 65536 of 100000
  // bytes, another thread's frame must not slip in before the remaining 34464.
  std::lock_guard lock(writeMutex_);
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    // MSG_NOSIGNAL makes a closed connection an ordinary error here; otherwise SIGPIPE would kill
    // the process.
    ssize_t n = send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += static_cast<std::size_t>(n);
  }
  return true;
}

bool Sender::sendFrame(FrameType type, std::uint8_t flags, std::uint64_t timestampUs, std::string_view payload) {
  return sendAll(encodeFrame(type, flags, timestampUs, payload));
}

// Called by run() for the greeting and afterwards only by the reader thread, so reads need no
// lock. False means the connection closed, failed, or sent a header that does not decode.
bool Sender::readFrame(FrameHeader& header, std::string& payload) {
  auto readExactly = [this](void* buffer, std::size_t size) {
    auto* p = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
      ssize_t n = recv(fd_, p + got, size - got, 0);
      if (n < 0 && errno == EINTR) continue;
      // Zero is an orderly close by the receiver, and a close in the middle of a frame ends the
      // read the same way.
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  };
  std::uint8_t bytes[kHeaderSize];
  if (!readExactly(bytes, kHeaderSize)) return false;
  // The length is used to size the payload only after the header has been accepted.
  if (decodeHeader(bytes, header) != HeaderError::none) return false;
  payload.resize(header.length);
  return header.length == 0 || readExactly(payload.data(), header.length);
}

std::uint64_t Sender::captureTimeUs(GstSample* sample) const {
  // The pipeline runs on the monotonic system clock, so base time + running time is the capture
  // instant on the same clock as g_get_monotonic_time(). The running time comes through the
  // segment because encoders shift their timestamps (x264enc by 1000 hours).
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  const GstSegment* segment = gst_sample_get_segment(sample);
  GstClockTime pts = GST_BUFFER_PTS(buffer);
  GstClockTime running = segment && GST_CLOCK_TIME_IS_VALID(pts)
                             ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts)
                             : GST_CLOCK_TIME_NONE;
  // Without a usable timestamp the time of sending stands in, which is later than the capture but
  // on the same clock.
  if (!GST_CLOCK_TIME_IS_VALID(running)) return static_cast<std::uint64_t>(g_get_monotonic_time());
  // Both terms are nanoseconds and the protocol's stamp is microseconds: 5,000,000,000 +
  // 33,333,333 gives 5,033,333.
  return (gst_element_get_base_time(pipeline_) + running) / 1000;
}

// Runs on a GStreamer streaming thread. The socket write blocks that thread, so a slow link holds
// up the video branch.
void Sender::onVideoSample(GstAppSink* sink) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    std::uint8_t flags = 0;
    // GStreamer marks pictures that depend on others as delta units, so a missing mark means a key
    // frame. The parser repeats the parameter sets with key frames, so one picture can carry both
    // flags.
    if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) flags |= kFlagKeyFrame;
    if (hasSequenceParameters(map.data, map.size)) flags |= kFlagConfig;
    std::string_view payload(reinterpret_cast<const char*>(map.data), map.size);
    // The payload is a view into the mapped buffer, so the unmap has to wait until the frame is
    // written.
    bool ok = sendFrame(FrameType::video, flags, captureTimeUs(sample), payload);
    gst_buffer_unmap(buffer, &map);
    if (!ok) {
      finish(3);
    } else {
      // Counts only pictures that were written completely. The garbage below follows exactly one
      // of them: with --garbage-after 10 it comes right after the tenth.
      long sent = ++framesSent_;
      if (options_.garbageAfter >= 0 && sent == options_.garbageAfter) {
        sendAll(std::string(64, '\xff'));
      }
      // Pictures already on their way may still be sent before the pipeline stops, so the final
      // count can exceed --frames.
      if (options_.frames > 0 && sent >= options_.frames) finish(0);
    }
  }
  gst_sample_unref(sample);
}

void Sender::onAudioSample(GstAppSink* sink) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    std::string_view payload(reinterpret_cast<const char*>(map.data), map.size);
    // Opus header buffers are not audio; the receiver knows the format from the greeting.
    bool header = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_HEADER);
    if (!header && !sendFrame(FrameType::audio, 0, captureTimeUs(sample), payload)) finish(3);
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
}

// Builds the pipeline and connects its callbacks, but leaves it stopped; run() starts it once the
// reader thread exists.
bool Sender::buildPipeline() {
  const Profile& p = *options_.profile;
  // is-live makes the test source produce pictures at real-time pace, as a camera would. A real
  // camera may offer another size or rate, so its branch scales and resamples to the profile.
  std::string source = options_.device.empty()
                           ? "videotestsrc is-live=true pattern=" + options_.pattern + " ! videoconvert"
                           : "v4l2src device=" + options_.device + " ! videoconvert ! videoscale ! videorate";
  // The key frame interval is counted in pictures: at 30 fps it is 60, so one at least every two
  // seconds. alignment=au makes each sample one whole picture, which becomes one protocol frame,
  // and sync=false hands it over as soon as it is encoded.
  std::string description =
      source + " ! video/x-raw,format=I420,width=" + std::to_string(p.width) + ",height=" + std::to_string(p.height) +
      ",framerate=" + std::to_string(p.fps) + "/1 ! " + std::string(options_.stamp ? "identity name=stamp ! " : "") +
      "x264enc name=encoder tune=zerolatency speed-preset=ultrafast key-int-max=" + std::to_string(p.fps * 2) +
      " bitrate=" + std::to_string(p.kbps) +
      " ! video/x-h264,profile=constrained-baseline ! h264parse config-interval=-1"
      " ! video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=video sync=false";
  if (options_.audio) {
    // A second branch in the same pipeline shares its clock and base time, so sound and picture
    // stamps can be compared. Each 20 ms packet holds 960 samples at 48 kHz.
    description +=
        " audiotestsrc is-live=true wave=sine freq=440 ! audio/x-raw,rate=48000,channels=1"
        " ! audioconvert ! opusenc frame-size=20 ! appsink name=audio sync=false";
  }
  GError* error = nullptr;
  pipeline_ = gst_parse_launch(description.c_str(), &error);
  if (!pipeline_) {
    std::fprintf(stderr, "pipeline: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  // The parser can return a pipeline and still report a recoverable error, which has to be freed
  // too.
  if (error) g_error_free(error);
  if (options_.stamp) {
    GstElement* stamp = gst_bin_get_by_name(GST_BIN(pipeline_), "stamp");
    // The stamp element sits before the encoder, so the time is drawn into the raw picture and
    // travels through the encoding with it.
    tessaron::webrtc::stampPicturesLeaving(stamp);
    gst_object_unref(stamp);
  }
  GstClock* clock = gst_system_clock_obtain();
  g_object_set(clock, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr);
  // Fixing the clock stops the pipeline from choosing one offered by an element. captureTimeUs
  // relies on this, since its sums are only right on the monotonic clock.
  gst_pipeline_use_clock(GST_PIPELINE(pipeline_), clock);
  gst_object_unref(clock);

  videoSink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "video");
  GstAppSinkCallbacks video{};
  video.new_sample = [](GstAppSink* sink, gpointer data) {
    static_cast<Sender*>(data)->onVideoSample(sink);
    return GST_FLOW_OK;
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(videoSink_), &video, this, nullptr);
  if (options_.audio) {
    GstElement* audioSink = gst_bin_get_by_name(GST_BIN(pipeline_), "audio");
    GstAppSinkCallbacks audio{};
    audio.new_sample = [](GstAppSink* sink, gpointer data) {
      static_cast<Sender*>(data)->onAudioSample(sink);
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(audioSink), &audio, this, nullptr);
    gst_object_unref(audioSink);
  }
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
  // The watch is served by the main loop, so errors are handled on the thread that runs it and not
  // on a streaming thread.
  gst_bus_add_watch(
      bus,
      [](GstBus*, GstMessage* message, gpointer data) -> gboolean {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
          GError* error = nullptr;
          gst_message_parse_error(message, &error, nullptr);
          std::fprintf(stderr, "capture failed: %s\n", error ? error->message : "?");
          auto* self = static_cast<Sender*>(data);
          json failed{{"type", "senderFailed"}, {"message", "The camera stopped on the phone."}};
          // The failure is reported before finish(), because run() shuts the socket down after the
          // loop ends and sends no bye for a non-zero code.
          self->sendFrame(FrameType::control, 0, 0, failed.dump());
          if (error) g_error_free(error);
          self->finish(5);
        }
        return G_SOURCE_CONTINUE;
      },
      this);
  gst_object_unref(bus);
  return true;
}

// Body of the reader thread. It needs loop_ and videoSink_ to exist already and runs until the
// socket ends or the receiver says bye.
void Sender::readerLoop() {
  FrameHeader header;
  std::string payload;
  while (readFrame(header, payload)) {
    if (header.type != FrameType::control) continue;
    // Parsing without exceptions gives a discarded value for bad text. That is not an object, so
    // the frame is skipped and the stream goes on.
    json message = json::parse(payload, nullptr, false);
    if (!message.is_object()) continue;
    std::string type = message.value("type", "");
    if (type == "requestKeyFrame") {
      // The event enters at the sink and travels upstream to the encoder. TRUE asks for the stream
      // headers along with the key frame.
      gst_element_send_event(videoSink_, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    } else if (type == "bye") {
      std::printf("bye: %s\n", message.value("message", "").c_str());
      std::fflush(stdout);
      finish(4);
      return;
    }
  }
  // Reached when reading fails. If the sender ended the session itself, this call changes nothing;
  // otherwise the receiver has gone and the code is 4.
  finish(finished_ ? exitCode_.load() : 4);
}

// May be called from any of the threads, and only the first call counts. If a failed send reports
// 3 and the reader then reports 4 for the same lost connection, the exit code stays 3.
void Sender::finish(int code) {
  bool expected = false;
  if (!finished_.compare_exchange_strong(expected, true)) return;
  exitCode_ = code;
  g_main_loop_quit(loop_);
}

int Sender::run() {
  if (!connectSocket()) {
    std::fprintf(stderr, "could not connect to %s:%d: %s\n", options_.host.c_str(), options_.port,
                 std::strerror(errno));
    return 3;
  }
  if (options_.garbageFirst) {
    // Goes out before the greeting, so the receiver meets bytes of another protocol where it
    // expects the first header.
    sendAll(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n") + std::string(256, '\x7f'));
  }
  const Profile& p = *options_.profile;
  json hello{{"protocol", kProtocolName},
             {"version", options_.protocolVersion},
             {"token", options_.token},
             {"profileMask", options_.profileMask},
             {"rotation", options_.rotation},
             {"orientation", options_.orientation},
             {"video", {{"codec", "h264"}, {"width", p.width}, {"height", p.height}, {"frameRate", p.fps}}}};
  if (options_.audio) hello["audio"] = {{"codec", "opus"}, {"sampleRate", 48000}, {"channels", 1}};
  // The receiver must answer the greeting with a single welcome or reject frame before anything
  // else is sent.
  if (!sendFrame(FrameType::hello, 0, 0, hello.dump())) return 3;
  FrameHeader header;
  std::string payload;
  if (!readFrame(header, payload)) {
    std::fprintf(stderr, "the receiver closed the connection during the greeting\n");
    return 3;
  }
  if (header.type == FrameType::reject) {
    json reason = json::parse(payload, nullptr, false);
    std::printf("rejected: %s\n", reason.is_object() ? reason.value("reason", "?").c_str() : "?");
    return 2;
  }
  if (header.type != FrameType::welcome) return 3;
  std::printf("welcome\n");
  // Output to a pipe is buffered in blocks, so without the flush a program waiting for this line
  // would not see it until much later.
  std::fflush(stdout);

  // Created before the pipeline and the reader thread, because finish() quits this loop and either
  // of them may call it.
  loop_ = g_main_loop_new(nullptr, FALSE);
  if (!buildPipeline()) return 5;
  // Sent in command-line order while the pipeline is still stopped, so they arrive ahead of the
  // first picture.
  for (const auto& [type, value] : options_.controls) {
    sendFrame(FrameType::control, 0, 0, controlMessage(type, value).dump());
  }
  // Started only after the last early return, since destroying a thread that has not been joined
  // would terminate the process.
  std::thread reader([this] { readerLoop(); });
  // GLib runs this callback from the main loop and not inside the signal handler, so it may call
  // ordinary functions. An interrupt thus counts as a planned end with code 0 and a bye.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) -> gboolean {
        static_cast<Sender*>(data)->finish(0);
        return G_SOURCE_REMOVE;
      },
      this);
  g_unix_signal_add(
      SIGINT,
      [](gpointer data) -> gboolean {
        static_cast<Sender*>(data)->finish(0);
        return G_SOURCE_REMOVE;
      },
      this);
  if (options_.duration > 0) {
    g_timeout_add(
        static_cast<guint>(options_.duration * 1000),
        [](gpointer data) -> gboolean {
          static_cast<Sender*>(data)->finish(0);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  // Quitting a loop that has not started leaves no trace, so a session that has already finished
  // must not enter it.
  if (!finished_) g_main_loop_run(loop_);
  // Stopping the pipeline also ends its streaming threads, so no picture can follow the bye below.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  // Other codes mean that the connection is gone or that the failure has already been reported.
  if (exitCode_ == 0) {
    // Lets the receiver decode the last pictures before it hears that the stream is over.
    if (options_.linger > 0) g_usleep(static_cast<gulong>(options_.linger * 1e6));
    sendFrame(FrameType::control, 0, 0, json{{"type", "bye"}}.dump());
  }
  // The reader may be blocked in recv(), and the shutdown wakes it so that join() can return. The
  // descriptor is closed only afterwards, so its number cannot be reused while the reader still
  // has it.
  shutdown(fd_, SHUT_RDWR);
  reader.join();
  close(fd_);
  std::printf("sent-frames %ld\n", framesSent_.load());
  gst_object_unref(videoSink_);
  gst_object_unref(pipeline_);
  g_main_loop_unref(loop_);
  return exitCode_;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before the option parsing because it removes GStreamer's own options from argv, which
  // parseOptions would reject as unknown.
  gst_init(&argc, &argv);
  std::optional<Options> options;
  try {
    options = parseOptions(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    usage();
    // A bad command line gets a code that run() does not use, so callers can tell it from a failed
    // session.
    return 64;
  }
  if (!options) return 0;
  Sender sender(std::move(*options));
  return sender.run();
}
