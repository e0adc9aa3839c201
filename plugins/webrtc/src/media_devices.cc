/*
 * Opens cameras and microphones, real or fake, as media streams, and lists the devices.
 * getUserMedia parses the constraints, settles which camera can meet them, and wraps a function
 * that builds the GStreamer pipeline in a CaptureSource, which it then starts and puts behind a
 * track. Each pipeline ends in an appsink named "sink". Whether devices are fake comes from
 * useFakeDevices or, before its first call, from the engine's switches; those settings are shared
 * by the whole process behind one mutex.
 */
#include "tessaron/webrtc/media_devices.h"

#include <gst/video/video.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <regex>

#include "camera_catalog.h"
#include "capture_source.h"
#include "device_monitor.h"
#include "microphone_source.h"
#include "pipeline_util.h"
#include "tessaron/engine/switches.h"
#include "tessaron/platform/errors.h"
#include "tessaron/webrtc/capture_stamp.h"
#include "tessaron/webrtc/webrtc_plugin.h"

namespace tessaron::webrtc {
namespace {

// While enabled is empty, the engine switches decide and best is not read.
struct FakeSettings {
  std::optional<bool> enabled;
  FakeCameraMode best;
};

// A static inside a function is built at its first use, so callers during start-up find it ready.
// Hold this mutex for any access to settings().
std::mutex& settingsMutex() {
  static std::mutex mutex;
  return mutex;
}

FakeSettings& settings() {
  static FakeSettings s;
  return s;
}

// Reads a constraint given as a plain number or as a map. In a map "exact" is tried before "ideal"
// and "ideal" before "min", and an entry that is not a number is passed over. Fractions are cut:
// 29.97 becomes 29.
int intMember(const engine::ValueMap& map, const char* key, int fallback) {
  auto it = map.find(key);
  if (it == map.end()) return fallback;
  if (auto v = it->second.getIf<std::int64_t>()) return static_cast<int>(*v);
  if (auto v = it->second.getIf<double>()) return static_cast<int>(*v);
  if (auto m = it->second.getIf<engine::ValueMap>()) {
    // {"ideal": n} or {"exact": n}
    for (const char* k : {"exact", "ideal", "min"}) {
      auto inner = m->find(k);
      if (inner != m->end()) {
        if (auto v = inner->second.getIf<std::int64_t>()) return static_cast<int>(*v);
        if (auto v = inner->second.getIf<double>()) return static_cast<int>(*v);
      }
    }
  }
  return fallback;
}

// True for the value true and for a map of details, even an empty one. A missing key, false or a
// value of another type means the medium is not wanted.
bool wanted(const engine::ValueMap& constraints, const char* key) {
  auto it = constraints.find(key);
  if (it == constraints.end()) return false;
  if (auto b = it->second.getIf<bool>()) return *b;
  return it->second.is<engine::ValueMap>();
}

VideoRequest parseVideoRequest(const engine::ValueMap& constraints) {
  VideoRequest request;
  auto it = constraints.find("video");
  const engine::ValueMap* video = it == constraints.end() ? nullptr : it->second.getIf<engine::ValueMap>();
  // With "video": true there are no details, and the request keeps its defaults.
  if (!video) return request;
  request.idealWidth = intMember(*video, "width", request.idealWidth);
  request.idealHeight = intMember(*video, "height", request.idealHeight);
  request.idealFrameRate = intMember(*video, "frameRate", request.idealFrameRate);
  if (auto facing = video->find("facingMode"); facing != video->end()) {
    // Just "environment" asks for the back camera; other text means the user-facing one. A
    // facingMode given as a map is not read and leaves the default.
    if (auto text = facing->second.getIf<std::string>()) request.userFacing = *text != "environment";
  }
  if (auto mandatory = video->find("mandatory"); mandatory != video->end()) {
    if (auto m = mandatory->second.getIf<engine::ValueMap>()) {
      // A minimum of 0 means none: chooseCameraMode raises it to the smallest value its filter
      // takes.
      request.minWidth = intMember(*m, "minWidth", 0);
      request.minHeight = intMember(*m, "minHeight", 0);
      request.minFrameRate = intMember(*m, "minFrameRate", 0);
    }
  }
  return request;
}

MediaException overconstrained() {
  return MediaException("OverconstrainedError", "The camera cannot deliver the requested size and frame rate.");
}

// ---- fake devices ----

GstPadProbeReturn stampFakeFrame(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  // gst_buffer_make_writable may hand back a copy and release the original, so the probe must
  // point at the result before any return. Otherwise the pad would push a buffer that is gone.
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  GstVideoInfo videoInfo;
  bool ok = caps && gst_video_info_from_caps(&videoInfo, caps);
  if (caps) gst_caps_unref(caps);
  GstVideoFrame frame;
  // A frame that cannot be described or mapped passes on without a stamp rather than being
  // dropped.
  if (!ok || !gst_video_frame_map(&frame, &videoInfo, buffer, GST_MAP_WRITE)) return GST_PAD_PROBE_OK;
  auto* luma = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  int width = GST_VIDEO_FRAME_WIDTH(&frame);
  int height = GST_VIDEO_FRAME_HEIGHT(&frame);
  // The stamp carries the monotonic clock, which does not jump when the system time is set; the
  // clock drawn below shows local time for people.
  writeCaptureStamp(&frame, g_get_monotonic_time());
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  // The last digit is tenths of a second: microseconds ending in 5,678,901 give 56 after the
  // division by 100000, and 56 % 10 is 6. The text takes 10 characters and its terminator.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>((g_get_real_time() / 100000) % 10));
  // The drawing grows with the picture: a height of 720 gives scale 6 and places the clock 84
  // lines above the bottom edge; low pictures stay at scale 2.
  int scale = std::max(2, height / 120);
  drawClock(luma, stride, width, height, width / 16, height - 14 * scale, scale, text);
  gst_video_frame_unmap(&frame);
  return GST_PAD_PROBE_OK;
}

GstElement* fakeCameraPipeline(int width, int height, int fps, int deviceIndex) {
  // The two fake cameras look different so a switch is visible.
  const char* pattern = deviceIndex == 0 ? "smpte" : "ball";
  // The format is fixed to I420 because stampFakeFrame writes plane 0 as one byte of luma per
  // pixel. The identity element changes nothing; it gives the probe a pad that can be found by
  // name.
  gchar* description = g_strdup_printf(
      "videotestsrc is-live=true pattern=%s horizontal-speed=4 ! "
      "video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1,pixel-aspect-ratio=1/1 ! "
      "identity name=stamp ! appsink name=sink",
      pattern, width, height, fps);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description, &error);
  g_free(description);
  if (!pipeline) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw MediaException("NotReadableError", "The fake camera could not be built: " + text);
  }
  GstElement* stamp = gst_bin_get_by_name(GST_BIN(pipeline), "stamp");
  GstPad* pad = gst_element_get_static_pad(stamp, "src");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, stampFakeFrame, nullptr, nullptr);
  gst_object_unref(pad);
  gst_object_unref(stamp);
  return pipeline;
}

// Builds a pipeline from text. The word in `what` completes the message the user may see, as in
// "The microphone could not be opened".
GstElement* parsePipeline(const std::string& description, const char* what) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw MediaException("NotReadableError", std::string("The ") + what + " could not be opened: " + text);
  }
  return pipeline;
}

constexpr const char* kAudioCaps = "audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved";

// ---- real devices ----

MediaException noCamera() {
  return MediaException("NotFoundError", "No camera was found. Connect a camera to this computer and try again.");
}

// The device's mode nearest the ideal among those meeting the minimum, or nullptr.
GstCaps* chooseCameraMode(GstDevice* device, const VideoRequest& r) {
  // Returns fully fixed caps that the caller must unref. getUserMedia calls this to test a camera
  // and its pipeline function calls it again when the camera is opened.
  GstCaps* deviceCaps = gst_device_get_caps(device);
  if (!deviceCaps) return nullptr;
  // One line for raw video and one for JPEG, with the same bounds. GStreamer ranges include both
  // ends, and the lower bound is at least 1 for sizes, so a request without minimums becomes
  // [1,32768].
  gchar* filterText = g_strdup_printf(
      "video/x-raw,width=[%d,32768],height=[%d,32768],framerate=[%d/1,1000/1];"
      "image/jpeg,width=[%d,32768],height=[%d,32768],framerate=[%d/1,1000/1]",
      std::max(1, r.minWidth), std::max(1, r.minHeight), std::max(0, r.minFrameRate), std::max(1, r.minWidth),
      std::max(1, r.minHeight), std::max(0, r.minFrameRate));
  GstCaps* filter = gst_caps_from_string(filterText);
  g_free(filterText);
  GstCaps* usable = gst_caps_intersect(deviceCaps, filter);
  gst_caps_unref(filter);
  gst_caps_unref(deviceCaps);
  if (gst_caps_is_empty(usable)) {
    gst_caps_unref(usable);
    return nullptr;
  }
  // Prefer raw over JPEG, then the size nearest the ideal.
  GstCaps* chosen = gst_caps_truncate(usable);
  // gst_caps_truncate took over `usable`, so from here there is one reference to give away.
  chosen = gst_caps_make_writable(chosen);
  GstStructure* s = gst_caps_get_structure(chosen, 0);
  // Each field is settled in turn to the nearest value the camera has: with widths of 640, 1024
  // and 1920 and an ideal of 1280, the result is 1024. The minimums still hold, since the
  // intersection already removed smaller values.
  gst_structure_fixate_field_nearest_int(s, "width", r.idealWidth);
  gst_structure_fixate_field_nearest_int(s, "height", r.idealHeight);
  gst_structure_fixate_field_nearest_fraction(s, "framerate", r.idealFrameRate, 1);
  return gst_caps_fixate(chosen);
}

// Builds the pipeline for one camera. The mode is borrowed: the capsfilter takes its own reference
// and the caller still unrefs its own.
GstElement* cameraPipeline(GstDevice* device, GstCaps* mode) {
  GstElement* pipeline = gst_pipeline_new("camera");
  GstElement* source = gst_device_create_element(device, nullptr);
  if (!source) {
    gst_object_unref(pipeline);
    throw MediaException("NotReadableError", "The camera could not be opened.");
  }
  // A JPEG camera needs a decoder before the conversion to I420.
  bool jpeg = gst_structure_has_name(gst_caps_get_structure(mode, 0), "image/jpeg");
  std::string rest = std::string("capsfilter name=mode ! ") + (jpeg ? "jpegdec ! " : "") +
                     "videoconvert ! video/x-raw,format=I420 ! appsink name=sink";
  GError* error = nullptr;
  // TRUE gives the bin ghost pads for its unlinked ends, here the capsfilter's input, which is
  // what the source is linked to below.
  GstElement* tail = gst_parse_bin_from_description(rest.c_str(), TRUE, &error);
  if (!tail) {
    if (error) g_error_free(error);
    gst_object_unref(source);
    gst_object_unref(pipeline);
    throw MediaException("NotReadableError", "The camera pipeline could not be built.");
  }
  GstElement* capsfilter = gst_bin_get_by_name(GST_BIN(tail), "mode");
  // The caps go in as an object, so the mode need not be written into the description as text.
  g_object_set(capsfilter, "caps", mode, nullptr);
  gst_object_unref(capsfilter);
  // The appsink must be findable from the pipeline by name.
  gst_bin_add_many(GST_BIN(pipeline), source, tail, nullptr);
  gst_element_link(source, tail);
  return pipeline;
}

}  // namespace

// "1280x720@30" gives 1280, 720 and 30. The whole text must match, so "1280x720" is refused, and
// so is a zero, as in "0x720@30".
std::optional<FakeCameraMode> FakeCameraMode::parse(const std::string& text) {
  static const std::regex pattern(R"((\d+)x(\d+)@(\d+))");
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return std::nullopt;
  FakeCameraMode mode{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
  if (mode.width <= 0 || mode.height <= 0 || mode.frameRate <= 0) return std::nullopt;
  return mode;
}

bool MediaDevices::fakeDevicesEnabled() {
  std::lock_guard lock(settingsMutex());
  // An explicit choice wins both ways: useFakeDevices(false) brings real devices even when the
  // switch is set.
  if (settings().enabled) return *settings().enabled;
  return engine::EngineSwitches::shared().has(kUseFakeCameraSwitch);
}

FakeCameraMode MediaDevices::fakeCameraMode() {
  {
    std::lock_guard lock(settingsMutex());
    // Once useFakeDevices was called, its mode counts and the switch is no longer read. The lock
    // ends with this block, before the switches are asked.
    if (settings().enabled) return settings().best;
  }
  if (auto text = engine::EngineSwitches::shared().value(kFakeCameraMaxSwitch)) {
    // Text that does not parse falls through to the default mode.
    if (auto mode = FakeCameraMode::parse(*text)) return *mode;
  }
  return {};
}

// Both values change under one lock, so a reader does not see the new flag with the old mode.
// Streams opened earlier keep the sizes they were given.
void MediaDevices::useFakeDevices(bool enabled, FakeCameraMode best) {
  std::lock_guard lock(settingsMutex());
  settings().enabled = enabled;
  settings().best = best;
}

// Settles devices and modes first, then starts the sources, and creates tracks once the starts
// have succeeded.
Future<std::shared_ptr<MediaStream>> MediaDevices::getUserMedia(engine::ValueMap constraints) {
  ensureMediaEngine();
  const bool audio = wanted(constraints, "audio");
  const bool video = wanted(constraints, "video");
  if (!audio && !video) throw TypeError("getUserMedia needs audio or video.");
  const VideoRequest request = parseVideoRequest(constraints);
  const bool fake = fakeDevicesEnabled();

  std::shared_ptr<CaptureSource> videoSource;
  std::shared_ptr<CaptureSource> audioSource;
  std::string videoLabel = "Fake camera";
  std::string audioLabel = "Fake microphone";
  if (video) {
    if (fake) {
      FakeCameraMode best = fakeCameraMode();
      // A minimum above the fake camera's best is refused like on a real camera. It has to be
      // caught before the clamps, where it would become a lower bound above the upper one.
      if (request.minWidth > best.width || request.minHeight > best.height || request.minFrameRate > best.frameRate) {
        throw overconstrained();
      }
      // An ideal width of 1920 with a best of 1280 and no minimum is clamped between 16 and 1280
      // and gives 1280.
      int width = std::clamp(request.idealWidth, std::max(request.minWidth, 16), best.width);
      int height = std::clamp(request.idealHeight, std::max(request.minHeight, 16), best.height);
      int fps = std::clamp(request.idealFrameRate, std::max(request.minFrameRate, 1), best.frameRate);
      // The function runs with the index of the camera to open: 0 is the front one and 1 the back
      // one, as enumerateDevices lists them.
      videoSource = std::make_shared<CaptureSource>(
          "video", [width, height, fps](int index) { return fakeCameraPipeline(width, height, fps, index); },
          request.userFacing ? 0 : 1, 2, videoLabel);
    } else {
      // The list holds device references until releaseCameras, so the paths below that leave after
      // this point release it first.
      auto cameras = listCameras();
      if (cameras.empty()) throw noCamera();
      std::vector<CameraEntry> entries;
      std::vector<std::string> keys;
      for (const auto& camera : cameras) {
        entries.push_back(camera.entry);
        keys.push_back(camera.entry.key);
      }
      // The camera the facing wish names first, then the others, until one can deliver the mode.
      const int count = static_cast<int>(cameras.size());
      const int start = static_cast<int>(cameraForFacing(entries, request.userFacing));
      int chosen = -1;
      for (int i = 0; i < count && chosen < 0; ++i) {
        // Wraps around the list: with 3 cameras and a start of 2 the order is 2, 0, 1.
        int index = (start + i) % count;
        // The mode only proves that the camera can deliver; it is chosen again when the pipeline
        // is built.
        if (GstCaps* mode = chooseCameraMode(cameras[index].device, request)) {
          gst_caps_unref(mode);
          chosen = index;
        }
      }
      if (chosen < 0) {
        releaseCameras(cameras);
        throw overconstrained();
      }
      // The name is copied before the list is released.
      videoLabel = cameras[chosen].entry.name.empty() ? "Camera" : cameras[chosen].entry.name;
      releaseCameras(cameras);
      // The function keeps camera keys and not devices, because it may run much later, after a
      // camera was plugged or removed. It lists the cameras again and finds the one whose key
      // stood at that index when the stream was requested.
      videoSource = std::make_shared<CaptureSource>(
          "video",
          [request, keys](int index) -> GstElement* {
            auto list = listCameras();
            auto found = std::find_if(list.begin(), list.end(),
                                      [&](const Camera& camera) { return camera.entry.key == keys.at(index); });
            if (found == list.end()) {
              releaseCameras(list);
              throw noCamera();
            }
            // The camera that was tested is not always the one opened here, so its modes are
            // checked against the same request.
            GstCaps* mode = chooseCameraMode(found->device, request);
            if (!mode) {
              releaseCameras(list);
              throw overconstrained();
            }
            GstElement* pipeline = cameraPipeline(found->device, mode);
            gst_caps_unref(mode);
            releaseCameras(list);
            return pipeline;
          },
          chosen, count, videoLabel);
    }
  }
  if (audio) {
    // 480 samples are 10 ms at 48 kHz.
    std::string source = "audiotestsrc is-live=true wave=sine freq=440 volume=0.1 samplesperbuffer=480";
    if (!fake) {
      // An empty name means that no sound system with a matching element was found.
      source = microphoneElement(currentSoundSystem());
      if (source.empty()) throw MediaException("NotFoundError", "No microphone could be opened on this computer.");
      audioLabel = "Default microphone";
    }
    std::string description = source + " ! audioconvert ! audioresample ! " + kAudioCaps + " ! appsink name=sink";
    audioSource = std::make_shared<CaptureSource>(
        "audio", [description](int) { return parsePipeline(description, "microphone"); }, 0, 1);
  }

  // Audio first so that a missing microphone does not leave the camera open for nothing.
  if (audioSource) co_await audioSource->start();
  if (videoSource) {
    // A coroutine cannot await inside a catch block, so the failure is kept and the microphone is
    // stopped after it. Without that stop the microphone would stay open with no track to close
    // it.
    std::exception_ptr failure;
    try {
      co_await videoSource->start();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (audioSource) co_await audioSource->stop();
      std::rethrow_exception(failure);
    }
  }
  auto stream = std::make_shared<MediaStream>(newIdentifier(), true);
  if (audioSource) {
    stream->addTrack(std::make_shared<MediaStreamTrack>(newIdentifier(), "audio", audioLabel, audioSource, false));
  }
  if (videoSource) {
    stream->addTrack(std::make_shared<MediaStreamTrack>(newIdentifier(), "video", videoLabel, videoSource, false));
  }
  co_return stream;
}

Future<std::vector<MediaDeviceInfo>> MediaDevices::enumerateDevices() {
  std::vector<MediaDeviceInfo> result;
  if (fakeDevicesEnabled()) {
    result.push_back({"fake-camera-0", "Fake camera (front)", "videoinput"});
    result.push_back({"fake-camera-1", "Fake camera (back)", "videoinput"});
    result.push_back({"fake-microphone", "Fake microphone", "audioinput"});
    co_return result;
  }
  // Camera ids are the same keys the capture function looks for. Microphone ids are positions in
  // the current list, so they may name another device after a change.
  auto cameras = listCameras();
  for (const auto& camera : cameras) result.push_back({camera.entry.key, camera.entry.name, "videoinput"});
  releaseCameras(cameras);
  auto microphones = listDevices("Audio/Source");
  int index = 0;
  for (auto* device : microphones) {
    // The name is a copy to free, and may be null.
    gchar* name = gst_device_get_display_name(device);
    result.push_back({"audioinput-" + std::to_string(index++), name ? name : "", "audioinput"});
    g_free(name);
  }
  releaseDevices(microphones);
  co_return result;
}

// False without an attempt for a null track, for audio and for a track without a source; otherwise
// the source's own result.
Future<bool> MediaDevices::switchCamera(std::shared_ptr<MediaStreamTrack> track) {
  if (!track || track->kind() != "video" || !track->source()) co_return false;
  co_return co_await track->source()->switchDevice();
}

}  // namespace tessaron::webrtc
