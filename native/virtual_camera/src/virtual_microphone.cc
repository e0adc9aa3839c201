#include "tessaron/virtual_camera/virtual_microphone.h"

#include "tessaron/virtual_camera/camera_feeder.h"

#if __has_include(<pipewire/pipewire.h>)

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "pipewire_connection.h"

namespace tessaron::virtual_camera {
namespace {

// The jitter buffer, in samples. Sound starts once kStart is queued (two 20 ms Opus packets, so
// that one late packet is no gap); beyond kMost the oldest is dropped back to kStart, which bounds
// the delay and absorbs the drift between the phone's clock and the graph's.
constexpr std::size_t kStart = VirtualMicrophone::kRate * 40 / 1000;
constexpr std::size_t kMost = VirtualMicrophone::kRate * 100 / 1000;

class PipeWireMicrophone : public VirtualMicrophone {
 public:
  explicit PipeWireMicrophone(const std::string& nodeName) : connection_("tessaron-microphone"), ring_(kMost) {
    connection_.lock();
    // The node has no clock of its own. Left alone, PipeWire hands a reader's graph to whichever
    // driver is running, which was the camera node while it was read: 30 periods a second, and the
    // sound fell two thirds behind. The group of PipeWire's own timer driver keeps it at 48 kHz.
    pw_properties* properties =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                          "Communication", PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_NODE_NAME, nodeName.c_str(),
                          PW_KEY_NODE_DESCRIPTION, nodeName.c_str(), PW_KEY_NODE_NICK, nodeName.c_str(),
                          PW_KEY_MEDIA_NAME, "The phone's microphone, received by Tessaron", PW_KEY_NODE_LATENCY,
                          "960/48000", PW_KEY_NODE_GROUP, "pipewire.dummy", nullptr);
    stream_ = pw_stream_new(connection_.core(), nodeName.c_str(), properties);
    if (!stream_) {
      connection_.unlock();
      destroy();
      throw RouteException("PipeWire refused the microphone stream", false);
    }
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
        static_cast<PipeWireMicrophone*>(data)->setRead(state == PW_STREAM_STATE_STREAMING);
      };
      e.process = [](void* data) { static_cast<PipeWireMicrophone*>(data)->process(); };
      return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);

    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = kRate;
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const int result = pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                         static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    connection_.unlock();
    if (result != 0) {
      destroy();
      throw RouteException(std::string("PipeWire refused the microphone stream: ") + spa_strerror(result), false);
    }
  }

  ~PipeWireMicrophone() override {
    destroy();
    // The speakers play again once the node is gone.
    setRead(false);
    for (GWeakRef* ref : playbacks_) {
      g_weak_ref_clear(ref);
      delete ref;
    }
  }

  void write(const float* samples, std::size_t count) override {
    std::lock_guard lock(ringMutex_);
    for (std::size_t i = 0; i < count; ++i) {
      if (filled_ == ring_.size()) {
        // Full: the reader fell behind (or nobody reads). Keep the newest kStart.
        const std::size_t drop = filled_ - kStart;
        head_ = (head_ + drop) % ring_.size();
        filled_ -= drop;
      }
      ring_[(head_ + filled_) % ring_.size()] = samples[i];
      ++filled_;
    }
  }

  bool isRead() const override { return read_; }

  void addLocalPlayback(GstElement* volume) override {
    std::lock_guard lock(playbackMutex_);
    auto* ref = new GWeakRef;
    g_weak_ref_init(ref, volume);
    playbacks_.push_back(ref);
    g_object_set(volume, "mute", static_cast<gboolean>(read_.load()), nullptr);
  }

 private:
  // The PipeWire thread: one period of the graph.
  void process() {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (!buffer) return;
    spa_data& data = buffer->buffer->datas[0];
    if (!data.data) {
      pw_stream_queue_buffer(stream_, buffer);
      return;
    }
    const std::size_t capacity = data.maxsize / sizeof(float);
    std::size_t wanted = buffer->requested ? std::min<std::size_t>(buffer->requested, capacity) : capacity;
    auto* out = static_cast<float*>(data.data);
    std::size_t copied = 0;
    {
      std::lock_guard lock(ringMutex_);
      if (!playing_ && filled_ >= kStart) playing_ = true;
      if (playing_) {
        copied = std::min(wanted, filled_);
        for (std::size_t i = 0; i < copied; ++i) out[i] = ring_[(head_ + i) % ring_.size()];
        head_ = (head_ + copied) % ring_.size();
        filled_ -= copied;
        // Ran dry: wait for the buffer to fill again rather than play every packet's edge.
        if (copied < wanted) playing_ = false;
      }
    }
    std::fill(out + copied, out + wanted, 0.0f);
    data.chunk->offset = 0;
    data.chunk->stride = sizeof(float) * kChannels;
    data.chunk->size = static_cast<uint32_t>(wanted * sizeof(float));
    pw_stream_queue_buffer(stream_, buffer);
  }

  void setRead(bool read) {
    if (read_.exchange(read) == read) return;
    if (read) {
      // A new reader starts with fresh sound, not what waited while nobody read.
      std::lock_guard lock(ringMutex_);
      filled_ = 0;
      playing_ = false;
    }
    std::lock_guard lock(playbackMutex_);
    for (auto it = playbacks_.begin(); it != playbacks_.end();) {
      if (GObject* volume = static_cast<GObject*>(g_weak_ref_get(*it))) {
        g_object_set(volume, "mute", static_cast<gboolean>(read), nullptr);
        g_object_unref(volume);
        ++it;
      } else {
        g_weak_ref_clear(*it);
        delete *it;
        it = playbacks_.erase(it);
      }
    }
  }

  // The connection's own teardown follows when its member goes.
  void destroy() {
    connection_.stop();
    if (stream_) {
      spa_hook_remove(&listener_);
      pw_stream_destroy(stream_);
    }
    stream_ = nullptr;
  }

  PipeWireConnection connection_;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  std::atomic<bool> read_{false};

  std::mutex ringMutex_;
  std::vector<float> ring_;
  std::size_t head_ = 0;
  std::size_t filled_ = 0;
  bool playing_ = false;

  std::mutex playbackMutex_;
  std::vector<GWeakRef*> playbacks_;
};

}  // namespace

std::shared_ptr<VirtualMicrophone> VirtualMicrophone::publish(const std::string& nodeName) {
  return std::make_shared<PipeWireMicrophone>(nodeName);
}

}  // namespace tessaron::virtual_camera

#else

namespace tessaron::virtual_camera {

std::shared_ptr<VirtualMicrophone> VirtualMicrophone::publish(const std::string&) {
  throw RouteException("this build of Tessaron has no PipeWire support", false);
}

}  // namespace tessaron::virtual_camera

#endif
