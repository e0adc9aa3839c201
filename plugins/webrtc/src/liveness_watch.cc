/*
 * Combines the transport's own state with a count of arriving packets to decide which connection
 * state to report. When the transport connects, probes on the ICE source elements start counting
 * and a timer compares the count every 250 ms. The detector turns those readings into changes,
 * which check() reports as disconnected or connected. Leaving the connected state stops the timer.
 */
#include "liveness_watch.h"

#include <string>

namespace tessaron::webrtc {

void SilenceDetector::start(std::uint64_t packets, std::chrono::steady_clock::time_point now) {
  packets_ = packets;
  heard_ = now;
}

SilenceDetector::Change SilenceDetector::observe(std::uint64_t packets, std::chrono::steady_clock::time_point now) {
  // A different count is what matters, not by how much it moved.
  if (packets != packets_) {
    packets_ = packets;
    heard_ = now;
    if (!silent_) return Change::kNone;
    silent_ = false;
    return Change::kHeardAgain;
  }
  // With a limit of 3 s and the last packet noticed at 10 s, a reading at 12.9 s gives kNone and
  // one at 13 s gives kWentSilent. Later silent readings give kNone, so the change is told once.
  if (silent_ || now - heard_ < limit_) return Change::kNone;
  silent_ = true;
  return Change::kWentSilent;
}

LivenessWatch::LivenessWatch(GstElement* webrtc, std::chrono::milliseconds silenceLimit, Report report)
    : webrtc_(webrtc), report_(std::move(report)), detector_(silenceLimit) {}

LivenessWatch::~LivenessWatch() { stop(); }

void LivenessWatch::stop() { timer_.cancel(); }

void LivenessWatch::transportStateChanged(RTCPeerConnectionState state) {
  transport_ = state;
  if (state != RTCPeerConnectionState::kConnected) {
    timer_.cancel();
    report_(state);
    return;
  }
  // A repeated connected state while the timer runs must not restart the silence period.
  if (!timer_.isActive()) {
    tapIncomingPackets();
    // The counter is not reset between connections, so its present value is the baseline.
    detector_.start(packets_->load(), std::chrono::steady_clock::now());
    // The timer dies with the watch, so `this` outlives every tick.
    timer_ = Timer::periodic(std::chrono::milliseconds(250), [this] { check(); });
  }
  if (!detector_.silent()) report_(state);
}

void LivenessWatch::check() {
  switch (detector_.observe(packets_->load(), std::chrono::steady_clock::now())) {
    case SilenceDetector::Change::kWentSilent:
      report_(RTCPeerConnectionState::kDisconnected);
      break;
    case SilenceDetector::Change::kHeardAgain:
      if (transport_ == RTCPeerConnectionState::kConnected) report_(RTCPeerConnectionState::kConnected);
      break;
    case SilenceDetector::Change::kNone:
      break;
  }
}

void LivenessWatch::tapIncomingPackets() {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc_));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && std::string(GST_OBJECT_NAME(factory)) == "nicesrc" && !tapped_.count(element)) {
      tapped_.insert(element);
      GstPad* pad = gst_element_get_static_pad(element, "src");
      using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;
      // The probe owns a heap copy of the shared pointer, deleted when the probe is removed. The
      // counter therefore stays valid for a streaming thread even after the watch is gone.
      gst_pad_add_probe(
          pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
          [](GstPad*, GstPadProbeInfo*, gpointer data) {
            (*static_cast<Counter*>(data))->fetch_add(1);
            return GST_PAD_PROBE_OK;
          },
          new Counter(packets_), [](gpointer data) { delete static_cast<Counter*>(data); });
      gst_object_unref(pad);
    }
    // Drops the reference the iterator put in the value before the next element is fetched.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

}  // namespace tessaron::webrtc
