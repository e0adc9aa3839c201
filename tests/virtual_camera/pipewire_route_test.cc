// The PipeWire route for real: a private PipeWire and WirePlumber (own runtime directory, own
// session bus), the native side enabled with the real pipewiresink, and a separate consumer
// process that reads frames from the node "Tessaron Camera".
#include <gio/gio.h>
#include <glib.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tessaron/platform/process_runner.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/private_pipewire.h"
#include "tessaron/virtual_camera/virtual_camera_side.h"
#include "tessaron/webrtc/audio_output.h"
#include "test_sink.h"
#include "webrtc_test_support.h"

namespace {

using tessaron::engine::ChannelRegistry;
using tessaron::testing::addPrivateCable;
using tessaron::testing::await;
using tessaron::testing::negotiate;
using tessaron::testing::PrivatePipeWire;
using tessaron::testing::ServiceProbe;
using tessaron::virtual_camera::VirtualCameraSide;
using tessaron::webrtc::MediaDevices;

// Binary mode keeps raw RGB and WAV bytes unchanged. A file that cannot be opened gives an empty
// string, which the size checks in the tests then catch.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The side's options on a machine with the private PipeWire and no v4l2loopback at all.
VirtualCameraSide::Options pipewireOnly(const PrivatePipeWire& pipewire) {
  // Both folders lie under the private root, so a v4l2loopback device or module on the host cannot
  // change the status, the messages or the number of routes. The other options keep their defaults
  // unless a test sets them.
  VirtualCameraSide::Options options;
  options.paths.sysfsRoot = pipewire.root() + "/no-sysfs";
  options.paths.modulesRoot = pipewire.root() + "/no-modules";
  return options;
}

// Checks the whole route by its pixels: one pushed picture goes through the mirror setting and the
// node to another process, which writes raw frames to a file that the test then samples.
TEST(PipeWireRouteTest, AnotherProgramReadsTessaronCameraFromPipeWire) {
  gst_init(nullptr, nullptr);
  if (!gst_element_factory_find("pipewiresink")) GTEST_SKIP() << "GStreamer's PipeWire plug-in is not installed.";
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;

  ChannelRegistry registry;
  auto options = pipewireOnly(pipewire);
  // The test pushes only one picture and gives the consumer up to 30 seconds, so the idle time has
  // to be longer than that wait.
  options.idleAfter = std::chrono::seconds(60);
  VirtualCameraSide side(registry, options);
  side.install();

  auto off = side.status();
  EXPECT_EQ(off.available, true) << "PipeWire alone makes the camera available";
  EXPECT_EQ(off.installed, false);
  auto on = side.enable();
  ASSERT_EQ(on.enabled, true);
  EXPECT_EQ(on.message, "Tessaron Camera is live in PipeWire. Tessaron Microphone is ready in PipeWire.");

  // Mirroring swaps left and right only. Unmirrored, the picture has red at the top left, as the
  // test with the returning daemon expects; here that corner must be green, so a setting that was
  // ignored would show.
  side.setMirror(true);
  side.feeder().pushFrame(tessaron::testing::quadrantFrame(640, 360));

  const std::string output = pipewire.root() + "/frames.rgb";
  // The inner quotes reach gst-launch's own parser and keep the node name, which has a space, as
  // one value. num-buffers=3 ends the stream, so the process finishes by itself and the file is
  // complete. Fixing the format to RGB gives three bytes a pixel, which the offsets below rely on.
  auto consumer =
      tessaron::runProcess({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=\"Tessaron Camera\"", "num-buffers=3",
                            "!", "videoconvert", "!", "video/x-raw,format=RGB", "!", "filesink", "location=" + output});
  auto result = await(consumer, std::chrono::seconds(30));
  ASSERT_EQ(result.exitCode, 0) << result.standardError << result.standardOutput;

  const std::string frames = readFile(output);
  const std::size_t frameBytes = 1280u * 720u * 3u;
  // One frame is 1280 × 720 × 3 = 2764800 bytes, so the file must hold 8294400. A row is 3840
  // bytes, a multiple of four, so no padding comes between rows. The size also shows that the
  // 640×360 picture left the node at 1280×720.
  ASSERT_EQ(frames.size(), 3 * frameBytes) << "three frames of 1280×720 were expected";
  // The last frame, mirrored: green at the top left, red at the top right, white at the bottom left.
  const std::string last = frames.substr(2 * frameBytes);
  // Rows are stored one after another from the top. The point (320, 180) starts at byte (180 ×
  // 1280 + 320) × 3 = 692160. The points used are the centres of quadrants, far from the edges
  // that scaling may blur.
  auto at = [&](int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(last.data()) + (static_cast<std::size_t>(y) * 1280 + x) * 3;
    return tessaron::testing::Rgb{p[0], p[1], p[2]};
  };
  EXPECT_TRUE(near(at(320, 180), tessaron::testing::Rgb{0, 255, 0})) << describe(at(320, 180));
  EXPECT_TRUE(near(at(960, 180), tessaron::testing::Rgb{255, 0, 0})) << describe(at(960, 180));
  EXPECT_TRUE(near(at(320, 540), tessaron::testing::Rgb{255, 255, 255})) << describe(at(320, 540));

  auto disabled = side.disable();
  EXPECT_EQ(disabled.enabled, false);
}

// The count of produced frames is the evidence here: it must stand still while nobody reads, rise
// once a reader links, and production must stop again when that reader has gone.
TEST(PipeWireRouteTest, CameraNodeMakesNoFramesUntilAConsumerConnects) {
  gst_init(nullptr, nullptr);
  if (!gst_element_factory_find("pipewiresrc")) GTEST_SKIP() << "GStreamer's PipeWire plug-in is not installed.";
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;

  ChannelRegistry registry;
  auto options = pipewireOnly(pipewire);
  VirtualCameraSide side(registry, options);
  ASSERT_EQ(side.enable().enabled, true);

  // Published, read by nobody: after its first frame the stream rests.
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return !side.feeder().isProducing(); }, std::chrono::seconds(20)));
  // The baseline is taken only after production has stopped, so the frames made at the start do
  // not count against the two quiet seconds that follow.
  const auto resting = side.feeder().framesProduced();
  tessaron::testing::runFor(std::chrono::seconds(2));
  EXPECT_EQ(side.feeder().framesProduced(), resting) << "frames were made with no consumer";

  // The reader takes 60 buffers and then ends by itself. That end is needed for the last check,
  // which waits for the stream to rest again.
  auto consumer =
      tessaron::runProcess({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=\"Tessaron Camera\"",
                            "num-buffers=60", "!", "videoconvert", "!", "video/x-raw,format=RGB", "!", "fakesink"});
  // The consumer's link starts the stream: frames follow (a generous deadline, not a timing check).
  EXPECT_TRUE(tessaron::testing::runUntil([&] { return side.feeder().framesProduced() > resting + 10; },
                                          std::chrono::seconds(30)));
  // The exit code is read only after the frame count has risen, so the count is checked while the
  // reader may still be running and a failed reader is reported with its own output.
  auto result = await(consumer, std::chrono::seconds(60));
  ASSERT_EQ(result.exitCode, 0) << result.standardError << result.standardOutput;
  // The consumer is gone: the stream rests again.
  EXPECT_TRUE(tessaron::testing::runUntil([&] { return !side.feeder().isProducing(); }, std::chrono::seconds(30)));
}

// What a browser's PipeWire camera sees of each filled buffer of "Tessaron Camera": it asks for
// buffers with a header, as Chromium's and Firefox's do, and notes each buffer's header.
class HeaderReader {
 public:
  // With hasHeader false, the other fields are only defaults and say nothing about the buffer.
  struct Frame {
    bool hasHeader = false;
    uint32_t flags = 0;
    int64_t pts = 0;
    uint64_t seq = 0;
  };

  // Sets everything up on the caller's thread while the loop thread already runs, so the calls
  // that touch the connection and the stream are made under the loop's lock. Callbacks come from
  // the loop thread and cannot run before the lock is released. When the connection fails, core_
  // and stream_ stay null and connected() returns false.
  HeaderReader() {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("header-reader", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    pw_thread_loop_start(loop_);
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_) {
      // The target property names the node to link to; without it the session manager could pick
      // another camera. The stream takes over the properties, so they are not freed here. The
      // nullptr ends the argument list.
      stream_ = pw_stream_new(
          core_, "header-reader",
          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                            PW_KEY_TARGET_OBJECT, "Tessaron Camera", nullptr));
      // The listener keeps a pointer to this table, not a copy, so it must live as long as the
      // stream does; static storage ensures that. Filling it in a lambda allows the fields to be
      // set by name while the table itself stays const.
      static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        // A null param means that the format was cleared, and other ids are not of interest. Only
        // a newly set format is answered with the request for headers.
        e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
          if (param && id == SPA_PARAM_Format) static_cast<HeaderReader*>(data)->askForHeaders();
        };
        e.process = [](void* data) { static_cast<HeaderReader*>(data)->process(); };
        return e;
      }();
      pw_stream_add_listener(stream_, &listener_, &events, this);
      // The offer is built in this stack buffer and handed over before the block ends. It asks for
      // raw video but leaves pixel format, size and rate open, so the node's own choice is
      // accepted.
      uint8_t storage[256];
      spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
      const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
          SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw)))};
      // PW_ID_ANY leaves the choice of node to the target property, and AUTOCONNECT asks the
      // session manager to make the link. The flag for real-time processing is not set, so
      // process() runs on the loop thread, where taking a mutex and growing a vector do not hold
      // up the audio and video graph.
      pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
                        1);
    }
    pw_thread_loop_unlock(loop_);
  }

  // The loop is stopped first and without holding its lock, because stopping waits for the thread
  // to end. After that no callback can run, so the rest needs no lock. Objects then go in reverse
  // order of creation: stream, connection, context, loop. The two checks cover a constructor whose
  // connection failed.
  ~HeaderReader() {
    pw_thread_loop_stop(loop_);
    if (stream_) {
      spa_hook_remove(&listener_);
      pw_stream_destroy(stream_);
    }
    if (core_) pw_core_disconnect(core_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }

  // True means only that a stream was created, not that it is linked to the camera; arriving
  // frames are the proof of that.
  bool connected() const { return stream_ != nullptr; }

  // Returns a copy made under the mutex, so a test can walk through it while the loop thread goes
  // on adding frames.
  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  // Runs on the loop thread in answer to the format, while the buffers are still being negotiated.
  // The size has to cover the whole spa_meta_header, since process() looks for a block at least
  // that large.
  void askForHeaders() {
    uint8_t storage[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))))};
    pw_stream_update_params(stream_, params, 1);
  }

  // Takes one buffer, notes its header and gives it back. The buffer must be queued again even
  // when it was empty, or the stream would run out of buffers and stop. A null buffer means none
  // was ready, so there is nothing to return.
  void process() {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (!buffer) return;
    // A chunk of size zero carries no picture, so it is not counted as a frame.
    if (buffer->buffer->datas[0].chunk->size > 0) {
      Frame frame;
      // The lookup gives null when the buffer has no header block or one that is too small. The
      // frame is still recorded, with hasHeader false, so that the test can report it.
      if (auto* header = static_cast<spa_meta_header*>(
              spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        frame = {true, header->flags, header->pts, header->seq};
      }
      std::lock_guard lock(mutex_);
      frames_.push_back(frame);
    }
    pw_stream_queue_buffer(stream_, buffer);
  }

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  // Guards only frames_, which the loop thread fills and the test's thread reads. The PipeWire
  // objects are covered by the loop's own lock.
  std::mutex mutex_;
  std::vector<Frame> frames_;
};

// The reader runs in the test's own process but is an ordinary PipeWire client. Each frame it saw
// must have a header with no flags set, and both sequence number and time must rise from one frame
// to the next.
TEST(PipeWireRouteTest, EveryFrameCarriesTheHeaderThatBrowsersRead) {
  gst_init(nullptr, nullptr);
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;

  ChannelRegistry registry;
  auto options = pipewireOnly(pipewire);
  options.idleAfter = std::chrono::seconds(60);
  VirtualCameraSide side(registry, options);
  ASSERT_EQ(side.enable().enabled, true);
  side.feeder().pushFrame(tessaron::testing::quadrantFrame(640, 360));

  HeaderReader reader;
  ASSERT_TRUE(reader.connected());
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return reader.frames().size() >= 5; }, std::chrono::seconds(30)))
      << "the reader got " << reader.frames().size() << " frames";
  // One copy is checked from here on, because the reader is still receiving and each call to
  // frames() could return a longer list.
  const auto frames = reader.frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].hasHeader) << "frame " << i << " has no header";
    EXPECT_EQ(frames[i].flags, 0u) << "frame " << i << " is marked (a corrupt frame is dropped by browsers)";
    if (i == 0) continue;
    // The numbers must rise but need not be adjacent: 7 then 9 passes, 7 then 7 fails. A reader
    // may miss a frame without failing the test.
    EXPECT_GT(frames[i].seq, frames[i - 1].seq) << "frame " << i;
    EXPECT_GT(frames[i].pts, frames[i - 1].pts) << "frame " << i;
  }
  side.disable();
}

TEST(PipeWireRouteTest, DaemonThatGoesAwayEndsTheRouteWithoutHarm) {
  gst_init(nullptr, nullptr);
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;

  ChannelRegistry registry;
  auto options = pipewireOnly(pipewire);
  VirtualCameraSide side(registry, options);
  ASSERT_EQ(side.enable().enabled, true);

  pipewire.killPipeWire();
  // The loss of the daemon is noticed some time after the kill, so the test waits for the route to
  // disappear before it reads the status. With no loopback folders either, nothing is left to make
  // the camera available.
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return side.feeder().routeCount() == 0; }, std::chrono::seconds(20)));
  auto status = side.status();
  EXPECT_EQ(status.enabled, false);
  EXPECT_EQ(status.available, false);
  EXPECT_EQ(status.message,
            "Tessaron Camera needs the v4l2loopback driver, and PipeWire is not running. Set up Tessaron Camera "
            "to install the driver.");
}

// How loud the sound played on "this computer's speakers" was, from a test sink in their place.
struct LocalPlayback {
  // The largest absolute sample since a test last set this to 0. It is atomic because GStreamer's
  // streaming thread writes it while the test reads and resets it.
  std::atomic<int> peak{0};
  // Never reset, so the difference between two readings tells whether playback is still running,
  // even when all of it is silent.
  std::atomic<std::uint64_t> samples{0};
};

// Builds an audio sink that measures instead of playing. The TRUE argument gives the bin an outer
// pad to link to, and the fixed caps make each buffer a row of mono 16-bit samples that the probe
// can read directly. The probe holds a weak pointer, so a late buffer does not touch a
// LocalPlayback that is already gone.
GstElement* measuringOutput(const std::shared_ptr<LocalPlayback>& level) {
  GstElement* bin = gst_parse_bin_from_description(
      "audioconvert ! audio/x-raw,format=S16LE,channels=1 ! fakesink name=sink sync=false", TRUE, nullptr);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "sink");
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto level = static_cast<std::weak_ptr<LocalPlayback>*>(data)->lock();
        GstMapInfo map;
        if (level && gst_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), &map, GST_MAP_READ)) {
          const auto* samples = reinterpret_cast<const gint16*>(map.data);
          int peak = 0;
          // Widening to int first matters for the lowest sample: the absolute value of -32768 is
          // 32768, which does not fit in 16 bits.
          for (std::size_t i = 0; i < map.size / 2; ++i) peak = std::max(peak, std::abs(int(samples[i])));
          gst_buffer_unmap(GST_PAD_PROBE_INFO_BUFFER(info), &map);
          level->samples += map.size / 2;
          int seen = level->peak.load();
          // Raises the stored peak without a lock and never lowers it. With 800 stored and 1200
          // measured, it becomes 1200; with 1500 stored, the loop does not run. A failed exchange
          // loads the current value into seen, and the comparison is made again.
          while (peak > seen && !level->peak.compare_exchange_weak(seen, peak)) {
          }
        }
        return GST_PAD_PROBE_OK;
      },
      new std::weak_ptr<LocalPlayback>(level),
      [](gpointer d) { delete static_cast<std::weak_ptr<LocalPlayback>*>(d); });
  // Both lookups returned a reference of their own, which is dropped here. The bin still holds the
  // sink, and the probe stays on its pad.
  gst_object_unref(pad);
  gst_object_unref(sink);
  return bin;
}

// A separate program reads "Tessaron Microphone" for a while: mono 16-bit samples at 48 kHz in a WAV
// file. (GStreamer's pipewiresrc of this PipeWire release hangs on audio nodes; pw-record does not.)
tessaron::Future<tessaron::ProcessResult> recordMicrophone(const std::string& file, int seconds) {
  // timeout interrupts pw-record with SIGINT instead of killing it, which lets it finish the file.
  // --preserve-status passes on pw-record's own exit status rather than that of timeout.
  return tessaron::runProcess({"timeout", "-s", "INT", "--preserve-status", std::to_string(seconds), "pw-record",
                               "--target", "Tessaron Microphone", "--rate", "48000", "--channels", "1", "--format",
                               "s16", file});
}

// Finds the WAV data chunk and takes everything after its eight bytes of tag and length as
// samples. With the tag at byte 36, a file of 96044 bytes gives (96044 - 36 - 8) / 2 = 48000
// samples, one second. A missing file or a file without the tag gives an empty list.
std::vector<gint16> samplesOf(const std::string& file) {
  const std::string bytes = readFile(file);
  const auto data = bytes.find("data");
  if (data == std::string::npos) return {};
  std::vector<gint16> samples((bytes.size() - data - 8) / 2);
  std::memcpy(samples.data(), bytes.data() + data + 8, samples.size() * 2);
  return samples;
}

// The tone's frequency from the zero crossings of the sound's loud part; 0 when it is silent.
double toneFrequency(const std::vector<gint16>& samples) {
  // These start values mean that no loud sample was found: in a silent recording first stays at
  // the size and last at 0, which the check below turns into the result 0.
  std::size_t first = samples.size(), last = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(int(samples[i])) > 300) {
      first = std::min(first, i);
      last = i;
    }
  }
  // At 48 kHz, 4800 samples are a tenth of a second. A shorter loud part is a click rather than a
  // tone and counts as silence.
  if (first >= last || last - first < 4800) return 0;
  int crossings = 0;
  for (std::size_t i = first + 1; i <= last; ++i) {
    // Zero counts as positive, so a passage through exactly zero is one crossing, not two. A cycle
    // has two crossings: 880 of them over 48000 samples give 880 / 2 / 1 second = 440 Hz.
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  return crossings / 2.0 / (double(last - first) / 48000.0);
}

// enable() is called once, before the daemon is killed. The route count must go to 0 and come back
// to 1 without a second call, and a new reader must then get a picture from the new node.
TEST(PipeWireRouteTest, TheNodeReturnsWhenTheDaemonComesBackWithoutEnablingAgain) {
  gst_init(nullptr, nullptr);
  if (!gst_element_factory_find("pipewiresink")) GTEST_SKIP() << "GStreamer's PipeWire plug-in is not installed.";
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;

  ChannelRegistry registry;
  auto options = pipewireOnly(pipewire);
  options.idleAfter = std::chrono::seconds(60);
  VirtualCameraSide side(registry, options);
  side.install();
  ASSERT_EQ(side.enable().enabled, true);
  side.feeder().pushFrame(tessaron::testing::quadrantFrame(640, 360));

  pipewire.killPipeWire();
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return side.feeder().routeCount() == 0; }, std::chrono::seconds(20)));
  if (auto reason = pipewire.startPipeWireAgain(); !reason.empty()) GTEST_SKIP() << reason;
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return side.feeder().routeCount() == 1; }, std::chrono::seconds(20)))
      << "the node did not return: " << *side.status().message;
  auto status = side.status();
  EXPECT_EQ(status.enabled, true);
  // The microphone comes back with it.
  EXPECT_EQ(status.message, "Tessaron Camera is live in PipeWire. Tessaron Microphone is ready in PipeWire.");
  // A program that reads the returned node gets the phone's picture, which kept arriving meanwhile.
  side.feeder().pushFrame(tessaron::testing::quadrantFrame(640, 360));
  const std::string output = pipewire.root() + "/returned.rgb";
  auto consumer =
      tessaron::runProcess({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=\"Tessaron Camera\"", "num-buffers=3",
                            "!", "videoconvert", "!", "video/x-raw,format=RGB", "!", "filesink", "location=" + output});
  auto result = await(consumer, std::chrono::seconds(30));
  ASSERT_EQ(result.exitCode, 0) << result.standardError << result.standardOutput;
  const std::string frames = readFile(output);
  const std::size_t frameBytes = std::size_t{1280} * 720 * 3;
  ASSERT_EQ(frames.size(), 3 * frameBytes) << "three frames of 1280×720 were expected";
  const auto* last = reinterpret_cast<const unsigned char*>(frames.data()) + 2 * frameBytes;
  // The centre of the top left quadrant, at byte 692160 of the frame. Mirroring is not switched on
  // in this test, so red is expected here, not green.
  const std::size_t topLeft = (std::size_t{180} * 1280 + 320) * 3;
  const tessaron::testing::Rgb seen{last[topLeft], last[topLeft + 1], last[topLeft + 2]};
  EXPECT_TRUE(near(seen, tessaron::testing::Rgb{255, 0, 0})) << describe(seen);
  side.disable();
}

// Follows one microphone node through its states in order: no session, a session nobody reads, a
// reader, the reader gone, a muted phone and a closed session. Each stage starts from the state
// the one before it left, so their order matters.
TEST(PipeWireMicrophoneTest, AnotherProgramHearsThePhonesToneAndTheSpeakersFallSilentMeanwhile) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  gst_init(nullptr, nullptr);
  if (!gst_element_factory_find("opusenc")) GTEST_SKIP() << "GStreamer's Opus plug-in is not installed.";
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;

  ChannelRegistry registry;
  auto options = pipewireOnly(pipewire);
  auto speakers = std::make_shared<LocalPlayback>();
  // The lambda holds the shared pointer by value, so each output made through it reports to the
  // same LocalPlayback.
  options.makeLocalAudioOutput = [speakers] { return measuringOutput(speakers); };
  VirtualCameraSide side(registry, options);
  auto on = side.enable();
  ASSERT_NE(on.message->find("Tessaron Microphone is ready in PipeWire."), std::string::npos) << *on.message;
  ASSERT_TRUE(side.microphone());

  // No session: the node gives silence, not nothing.
  const std::string quiet = pipewire.root() + "/quiet.wav";
  // pw-record ends with status 1 when interrupted, so what it wrote is the result.
  auto result = await(recordMicrophone(quiet, 1), std::chrono::seconds(30));
  auto silence = samplesOf(quiet);
  // A tenth of a second out of the one requested is enough to show that samples flow, and leaves
  // room for the time pw-record needs to start.
  ASSERT_GT(silence.size(), 4800u) << "the node gave no sound at all. " << result.standardError;
  EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](gint16 s) { return s == 0; }));

  // A real session: a phone with the fake microphone's 440 Hz tone sends Opus over WebRTC to a
  // receiver, whose decoder plays into the engine's audio output.
  addPrivateCable("wa", "wb", "10.99.0");
  MediaDevices::useFakeDevices(true, {1280, 720, 30});
  ServiceProbe receiver;
  ServiceProbe phone;
  await(receiver.createPeer());
  await(phone.service.openCamera(true, tessaron::CameraQualityProfile::p720p30, false));
  await(phone.createPeer());
  await(phone.service.addLocalTracks());
  negotiate(receiver, phone);

  // Nobody reads the microphone: the speakers play the tone.
  EXPECT_TRUE(tessaron::testing::runUntil([&] { return speakers->peak > 1000; }, std::chrono::seconds(20)));

  const std::string heard = pipewire.root() + "/heard.wav";
  // Not awaited yet: the checks on the speakers have to run while this recording is in progress.
  auto reading = recordMicrophone(heard, 3);
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return side.microphone()->isRead(); }, std::chrono::seconds(20)));
  // Gives sound that was already on its way to the speakers time to pass before the peak is reset.
  // Without the pause, a remainder of the tone could be taken for new playback.
  tessaron::testing::runFor(std::chrono::milliseconds(300));
  speakers->peak = 0;
  const auto before = speakers->samples.load();
  tessaron::testing::runFor(std::chrono::milliseconds(500));
  // Once the recording has ended, the speakers may play again, so silence can be demanded only
  // while it runs. Growing samples together with a peak of 0 show playback that continues but is
  // silent.
  if (!reading.isDone()) {
    EXPECT_GT(speakers->samples.load(), before) << "the local playback stopped instead of falling silent";
    EXPECT_EQ(speakers->peak.load(), 0) << "the speakers played while another program read the microphone";
  }
  result = await(reading, std::chrono::seconds(60));
  EXPECT_NEAR(toneFrequency(samplesOf(heard)), 440.0, 10.0) << result.standardError;

  // The reader has gone: the speakers play again.
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return !side.microphone()->isRead(); }, std::chrono::seconds(20)));
  // Clears what was measured earlier, so a peak above 1000 can come only from sound played after
  // the reader left.
  speakers->peak = 0;
  EXPECT_TRUE(tessaron::testing::runUntil([&] { return speakers->peak > 1000; }, std::chrono::seconds(20)));

  // Muted on the phone: silence in the node for the whole reading, not a gap.
  await(phone.service.setMicrophoneEnabled(false));
  tessaron::testing::runFor(std::chrono::milliseconds(500));
  const std::string muted = pipewire.root() + "/muted.wav";
  result = await(recordMicrophone(muted, 2), std::chrono::seconds(30));
  auto mutedSamples = samplesOf(muted);
  // One second of samples out of two requested allows for start-up, yet fails if the node stops
  // delivering while muted. Below, only the second half must be zero, so a remainder of the tone
  // at the beginning does no harm.
  ASSERT_GT(mutedSamples.size(), 48000u) << "the muted microphone left gaps. " << result.standardError;
  EXPECT_TRUE(std::all_of(mutedSamples.begin() + static_cast<std::ptrdiff_t>(mutedSamples.size() / 2),
                          mutedSamples.end(), [](gint16 s) { return s == 0; }));

  // The session ends: the node goes back to silence.
  await(receiver.service.close());
  await(phone.service.close());
  const std::string after = pipewire.root() + "/after.wav";
  result = await(recordMicrophone(after, 1), std::chrono::seconds(30));
  auto tail = samplesOf(after);
  ASSERT_GT(tail.size(), 4800u) << result.standardError;
  // Whatever was still buffered plays out first; the rest is silence.
  EXPECT_TRUE(std::all_of(tail.begin() + static_cast<std::ptrdiff_t>(tail.size() / 2), tail.end(),
                          [](gint16 s) { return s == 0; }));

  side.disable();
  EXPECT_FALSE(side.microphone());
}

// A program reading both nodes, as a meeting program does: the camera, which paces its own part of
// the graph by its frames, must not take the microphone along (it got 30 periods a second and the
// sound fell behind by two thirds).
TEST(PipeWireMicrophoneTest, TheMicrophoneKeepsTimeWhileTheCameraIsRead) {
  gst_init(nullptr, nullptr);
  if (!gst_element_factory_find("pipewiresrc")) GTEST_SKIP() << "GStreamer's PipeWire plug-in is not installed.";
  PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;

  ChannelRegistry registry;
  auto options = pipewireOnly(pipewire);
  VirtualCameraSide side(registry, options);
  ASSERT_EQ(side.enable().enabled, true);
  ASSERT_TRUE(side.microphone());

  // The camera has to rest first, so that the rise in frames below can come only from the new
  // reader.
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return !side.feeder().isProducing(); }, std::chrono::seconds(20)));
  const auto resting = side.feeder().framesProduced();
  // At 30 frames a second, 240 buffers last about eight seconds, longer than the three-second
  // recording that must fall within them.
  auto camera =
      tessaron::runProcess({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=\"Tessaron Camera\"",
                            "num-buffers=240", "!", "videoconvert", "!", "video/x-raw,format=RGB", "!", "fakesink"});
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return side.feeder().framesProduced() > resting + 10; },
                                          std::chrono::seconds(20)));
  const std::string heard = pipewire.root() + "/while-watched.wav";
  // Three seconds at 48 kHz are 144000 samples and the test asks for more than 96000. Sound that
  // fell behind by two thirds would give about 48000 and fail.
  auto result = await(recordMicrophone(heard, 3), std::chrono::seconds(30));
  // Shows that both nodes were in use at the same time; without this, the sample count would prove
  // nothing about the camera's influence.
  EXPECT_TRUE(side.feeder().isProducing()) << "the camera's reader ended before the microphone was read";
  // Three seconds of reading; well over two of sound, whatever the start-up took.
  EXPECT_GT(samplesOf(heard).size(), 2u * 48000u) << result.standardError;
  await(camera, std::chrono::seconds(30));
  side.disable();
}

}  // namespace
