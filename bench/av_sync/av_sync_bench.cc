// Audio-to-video offset in the virtual devices, and its drift over a long run.
//
//   av_sync_bench [seconds=600]
//
// A private PipeWire and WirePlumber; the virtual camera enabled, so "Tessaron Camera" and
// "Tessaron Microphone" are published. A stand-in phone hands the native side a marker once a
// second through the entry points the receivers use (decoded frames into the camera's video sink,
// decoded sound into the engine's audio output): at the same instant a white picture (100 ms long,
// black otherwise) and a click (20 ms, silence otherwise). One consumer process, as a meeting
// program would be, reads both nodes (pipewiresrc for the picture, pw-record for the sound) and
// notes when each marker reaches it on the monotonic clock. Printed: each path's delay from the
// hand-over, the offset (sound minus picture; positive: the sound is late) and how it moves.
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessaron/bench/figures.h"
#include "tessaron/engine/video_sink_registry.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/private_pipewire.h"
#include "tessaron/virtual_camera/virtual_camera_side.h"
#include "tessaron/webrtc/audio_output.h"

using namespace tessaron;
using tessaron::bench::percentile;

namespace {

constexpr int kRate = 48000;
constexpr int kChunk = kRate / 100;  // 10 ms of sound per hand-over
constexpr int kFrameRate = 30;
constexpr int kFlashFrames = 3;
constexpr int kClickSamples = kRate / 50;

std::string selfPath() {
  gchar* path = g_file_read_link("/proc/self/exe", nullptr);
  std::string result = path ? path : "";
  g_free(path);
  return result;
}

void sleepUntil(gint64 deadlineUs) {
  const gint64 now = g_get_monotonic_time();
  if (deadlineUs > now) g_usleep(static_cast<gulong>(deadlineUs - now));
}

// ---- The consumer: one process reading both nodes. Writes "V <us>" and "A <us>" per marker onset.

struct Events {
  std::mutex mutex;
  std::FILE* out = nullptr;
  void note(char kind, gint64 us) {
    std::lock_guard lock(mutex);
    std::fprintf(out, "%c %lld\n", kind, static_cast<long long>(us));
    std::fflush(out);
  }
};

// The picture's mean brightness from its luma (YUY2: every other byte), sampled sparsely.
double meanLuma(const guint8* data, gsize size) {
  std::uint64_t sum = 0, count = 0;
  for (gsize i = 0; i < size; i += 2 * 97) {
    sum += data[i];
    ++count;
  }
  return count ? static_cast<double>(sum) / static_cast<double>(count) : 0;
}

// Runs until interrupted (SIGINT).
int consume(const std::string& eventsFile) {
  gst_init(nullptr, nullptr);
  Events events;
  events.out = std::fopen(eventsFile.c_str(), "w");
  if (!events.out) return 1;

  GError* error = nullptr;
  GstElement* video = gst_parse_launch(
      "pipewiresrc target-object=\"Tessaron Camera\" ! video/x-raw,format=YUY2 ! "
      "appsink name=sink sync=false max-buffers=4 drop=false enable-last-sample=false",
      &error);
  if (!video) {
    std::fprintf(stderr, "consumer: %s\n", error ? error->message : "no pipeline");
    return 1;
  }
  struct VideoState {
    Events* events;
    bool bright = false;
    std::atomic<std::uint64_t> frames{0};
  } videoState{&events};
  GstElement* sink = gst_bin_get_by_name(GST_BIN(video), "sink");
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
    const gint64 now = g_get_monotonic_time();
    auto* state = static_cast<VideoState*>(data);
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (!sample) return GST_FLOW_EOS;
    GstMapInfo map;
    if (gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ)) {
      const bool bright = meanLuma(map.data, map.size) > 128;
      if (bright && !state->bright) state->events->note('V', now);
      state->bright = bright;
      gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
    }
    ++state->frames;
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &videoState, nullptr);
  gst_object_unref(sink);
  gst_element_set_state(video, GST_STATE_PLAYING);

  // pw-record writes raw samples to the pipe (in blocks of 4 KiB); each read is stamped when it
  // arrives, and a sample's arrival is taken as the read's time less the sound that came after it in
  // the same read.
  const gchar* argv[] = {
      "pw-record", "--target", "Tessaron Microphone", "--rate", "48000", "--channels", "1", "--format", "s16",
      "-",         nullptr};
  GPid recorder = 0;
  gint output = -1;
  if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                                &recorder, nullptr, &output, nullptr, &error)) {
    std::fprintf(stderr, "consumer: pw-record did not start: %s\n", error->message);
    return 1;
  }
  std::atomic<std::uint64_t> samples{0};
  std::thread audio([&] {
    std::vector<guint8> buffer(65536);
    guint8 carry = 0;
    bool hasCarry = false;
    gint64 quietSince = 0;  // samples
    std::uint64_t index = 0;
    while (true) {
      const ssize_t got = read(output, buffer.data(), buffer.size());
      const gint64 now = g_get_monotonic_time();
      if (got <= 0) break;
      std::vector<gint16> chunk;
      std::size_t i = 0;
      if (hasCarry && i < static_cast<std::size_t>(got)) {
        chunk.push_back(static_cast<gint16>(carry | (buffer[i] << 8)));
        hasCarry = false;
        ++i;
      }
      for (; i + 1 < static_cast<std::size_t>(got); i += 2) {
        chunk.push_back(static_cast<gint16>(buffer[i] | (buffer[i + 1] << 8)));
      }
      if (i < static_cast<std::size_t>(got)) {
        carry = buffer[i];
        hasCarry = true;
      }
      for (std::size_t k = 0; k < chunk.size(); ++k, ++index) {
        if (std::abs(int(chunk[k])) > 8000) {
          // An onset: loud after at least half a second of quiet.
          if (static_cast<gint64>(index) - quietSince > kRate / 2) {
            events.note('A', now - static_cast<gint64>((chunk.size() - 1 - k) * 1000000 / kRate));
          }
          quietSince = static_cast<gint64>(index);
        }
      }
      samples += chunk.size();
    }
  });

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(
      SIGINT,
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);

  kill(recorder, SIGINT);
  audio.join();
  waitpid(recorder, nullptr, 0);
  close(output);
  gst_element_set_state(video, GST_STATE_NULL);
  gst_object_unref(video);
  // Sound that falls behind real time shows here first.
  std::printf("consumer received %llu frames and %.1f s of sound\n",
              static_cast<unsigned long long>(videoState.frames.load()), samples.load() / double(kRate));
  std::fclose(events.out);
  return 0;
}

// ---- The producer: the program's native side, and a stand-in phone handing it markers.

struct Marker {
  gint64 videoUs = 0;  // when the first white frame was handed over
  gint64 audioUs = 0;  // when the sound beginning with the click was handed over
};

engine::VideoFrame solidFrame(std::uint8_t level) {
  engine::VideoFrame frame;
  frame.width = 1280;
  frame.height = 720;
  frame.stride = 1280 * 4;
  frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(static_cast<std::size_t>(frame.stride) * 720, level);
  return frame;
}

std::vector<gint64> eventsOf(const std::string& file, char kind) {
  std::ifstream in(file);
  std::vector<gint64> times;
  char k = 0;
  long long us = 0;
  while (in >> k >> us) {
    if (k == kind) times.push_back(us);
  }
  return times;
}

// The first event at or after `from` and before `until`; -1 when there is none.
gint64 firstIn(const std::vector<gint64>& times, gint64 from, gint64 until) {
  auto it = std::lower_bound(times.begin(), times.end(), from);
  return it != times.end() && *it < until ? *it : -1;
}

int produce(double seconds) {
  gst_init(nullptr, nullptr);
  tessaron::testing::PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) {
    std::fprintf(stderr, "PipeWire cannot run here: %s\n", reason.c_str());
    return 2;
  }
  engine::ChannelRegistry registry;
  virtual_camera::VirtualCameraSide::Options options;
  options.paths.sysfsRoot = pipewire.root() + "/no-sysfs";
  options.paths.modulesRoot = pipewire.root() + "/no-modules";
  // This computer's speakers: a sink that keeps time as a real output would.
  options.makeLocalAudioOutput = [] { return gst_element_factory_make("fakesink", nullptr); };
  virtual_camera::VirtualCameraSide side(registry, options);
  side.install();
  if (side.enable().enabled != true || !side.microphone()) {
    std::fprintf(stderr, "The virtual camera or microphone did not come up.\n");
    return 1;
  }
  auto videoInput = engine::VideoSinkRegistry::shared().find(virtual_camera::kChannelName);
  if (!videoInput) {
    std::fprintf(stderr, "The camera's video sink is not offered.\n");
    return 1;
  }

  // The phone's sound as a receiver hands it over: a live stream into the engine's audio output.
  GstElement* session = gst_pipeline_new(nullptr);
  GstElement* source = gst_element_factory_make("appsrc", nullptr);
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                      "interleaved", "rate", G_TYPE_INT, kRate, "channels", G_TYPE_INT, 1, nullptr);
  g_object_set(source, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME, "caps", caps, nullptr);
  gst_caps_unref(caps);
  GstElement* output = webrtc::createAudioOutputSink();
  gst_bin_add_many(GST_BIN(session), source, output, nullptr);
  gst_element_link(source, output);
  gst_element_set_state(session, GST_STATE_PLAYING);

  const std::string eventsFile = pipewire.root() + "/events.txt";
  const std::string self = selfPath();
  const gchar* argv[] = {self.c_str(), "--consume", eventsFile.c_str(), nullptr};
  GPid consumer = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                     &consumer, &error)) {
    std::fprintf(stderr, "The consumer did not start: %s\n", error->message);
    return 1;
  }

  // The main loop runs throughout: the camera starts and rests on it.
  if (!tessaron::testing::runUntil([&] { return side.microphone()->isRead() && side.feeder().isProducing(); },
                                   std::chrono::seconds(60))) {
    std::fprintf(stderr, "The consumer did not link to both nodes.\n");
    kill(consumer, SIGKILL);
    waitpid(consumer, nullptr, 0);
    return 1;
  }
  std::atomic<bool> done{false};
  // Markers start once the stream has settled.
  const int firstMarker = 2;
  std::vector<Marker> markers(static_cast<std::size_t>(seconds) + firstMarker);
  const engine::VideoFrame black = solidFrame(0);
  const engine::VideoFrame white = solidFrame(255);
  const gint64 t0 = g_get_monotonic_time() + 100000;
  std::thread picture([&] {
    for (std::int64_t j = 0; !done; ++j) {
      sleepUntil(t0 + j * 1000000 / kFrameRate);
      const std::int64_t second = j / kFrameRate;
      const bool flash = second >= firstMarker && j % kFrameRate < kFlashFrames;
      if (flash && j % kFrameRate == 0 && second < static_cast<std::int64_t>(markers.size())) {
        markers[static_cast<std::size_t>(second)].videoUs = g_get_monotonic_time();
      }
      (*videoInput)(flash ? white : black);
    }
  });
  std::thread sound([&] {
    std::vector<float> chunk(kChunk);
    for (std::int64_t i = 0; !done; ++i) {
      sleepUntil(t0 + i * 10000);
      std::fill(chunk.begin(), chunk.end(), 0.0f);
      const std::int64_t sample = i * kChunk;
      const std::int64_t second = sample / kRate;
      const std::int64_t into = sample % kRate;
      if (second >= firstMarker && into < kClickSamples) {
        for (int k = 0; k < kChunk && into + k < kClickSamples; ++k)
          chunk[static_cast<std::size_t>(k)] = (k / 24) % 2 ? 0.8f : -0.8f;
      }
      GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kChunk * sizeof(float), nullptr);
      gst_buffer_fill(buffer, 0, chunk.data(), kChunk * sizeof(float));
      if (second >= firstMarker && into == 0 && second < static_cast<std::int64_t>(markers.size())) {
        markers[static_cast<std::size_t>(second)].audioUs = g_get_monotonic_time();
      }
      gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
    }
  });

  tessaron::testing::runFor(std::chrono::milliseconds(static_cast<int>((seconds + firstMarker + 1) * 1000)));
  done = true;
  picture.join();
  sound.join();
  kill(consumer, SIGINT);
  tessaron::testing::runUntil([&] { return waitpid(consumer, nullptr, WNOHANG) == consumer; },
                              std::chrono::seconds(30));
  gst_element_set_state(session, GST_STATE_NULL);
  gst_object_unref(session);

  const auto videoEvents = eventsOf(eventsFile, 'V');
  const auto audioEvents = eventsOf(eventsFile, 'A');
  std::vector<double> videoDelay, audioDelay, offsets, when;
  int missed = 0;
  for (std::size_t k = firstMarker; k < markers.size(); ++k) {
    const Marker& m = markers[k];
    if (!m.videoUs || !m.audioUs) continue;
    const gint64 v = firstIn(videoEvents, m.videoUs, m.videoUs + 500000);
    const gint64 a = firstIn(audioEvents, m.audioUs, m.audioUs + 500000);
    if (v < 0 || a < 0) {
      ++missed;
      continue;
    }
    videoDelay.push_back((v - m.videoUs) / 1000.0);
    audioDelay.push_back((a - m.audioUs) / 1000.0);
    // Measured from each hand-over, so the stand-in's own scheduling does not count.
    offsets.push_back(audioDelay.back() - videoDelay.back());
    when.push_back((m.videoUs - t0) / 1e6);
  }
  if (offsets.empty()) {
    std::printf("No marker reached the consumer (%zu picture and %zu sound onsets seen).\n", videoEvents.size(),
                audioEvents.size());
    return 1;
  }
  auto summary = [](const char* name, const std::vector<double>& v) {
    std::printf("%-22s median %6.1f ms   p10 %6.1f   p90 %6.1f   min %6.1f   max %6.1f\n", name, percentile(v, 0.5),
                percentile(v, 0.1), percentile(v, 0.9), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  };
  std::printf("markers matched %zu, missed %d, over %.0f s\n", offsets.size(), missed, when.back() - when.front());
  summary("picture delay", videoDelay);
  summary("sound delay", audioDelay);
  summary("offset (sound late +)", offsets);
  // Drift: the least-squares slope of the offset over time, and the first minute against the last.
  const double n = static_cast<double>(offsets.size());
  double mt = 0, mo = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    mt += when[i] / n;
    mo += offsets[i] / n;
  }
  double num = 0, den = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    num += (when[i] - mt) * (offsets[i] - mo);
    den += (when[i] - mt) * (when[i] - mt);
  }
  const double slope = den > 0 ? num / den : 0;
  const double window = std::min(60.0, (when.back() - when.front()) / 3);
  std::vector<double> first, last;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (when[i] < when.front() + window) first.push_back(offsets[i]);
    if (when[i] > when.back() - window) last.push_back(offsets[i]);
  }
  std::printf("drift: slope %+.2f ms per 10 min; median offset first %.0f s %.1f ms, last %.0f s %.1f ms\n",
              slope * 600, window, percentile(first, 0.5), window, percentile(last, 0.5));
  // Per minute, to see any wander.
  for (double from = when.front(); from < when.back(); from += 60) {
    std::vector<double> minute;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      if (when[i] >= from && when[i] < from + 60) minute.push_back(offsets[i]);
    }
    if (!minute.empty()) {
      std::printf("  from %4.0f s: offset median %6.1f ms, min %6.1f, max %6.1f (%zu markers)\n", from - when.front(),
                  percentile(minute, 0.5), *std::min_element(minute.begin(), minute.end()),
                  *std::max_element(minute.begin(), minute.end()), minute.size());
    }
  }
  side.disable();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--consume") return consume(argv[2]);
  return produce(argc > 1 ? std::atof(argv[1]) : 600);
}
