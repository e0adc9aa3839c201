// Capture stamps seen at one point of a receiver (decoded, or drawn), turned into latency
// percentiles, a delivered frame rate and frames lost. Safe to add to from any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tessaron/bench/figures.h"

namespace tessaron::bench {

class FrameLog {
 public:
  // captureUs and seenUs on g_get_monotonic_time's clock (the same in every process of the machine).
  void add(std::int64_t captureUs, std::int64_t seenUs) {
    std::lock_guard lock(mutex_);
    if (!recording_) return;
    // A picture drawn twice counts once.
    if (!captures_.empty() && captures_.back() == captureUs) return;
    captures_.push_back(captureUs);
    latenciesMs_.push_back(static_cast<double>(seenUs - captureUs) / 1000.0);
  }
  // A picture that arrived while recording but whose capture stamp could not be read (a stamp the
  // encoder blurred): it counts in no figure, and its slot shows as a gap in lost().
  void addUnreadable() {
    std::lock_guard lock(mutex_);
    if (recording_) ++unreadable_;
  }
  long unreadable() const {
    std::lock_guard lock(mutex_);
    return unreadable_;
  }
  void record(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
  }

  double medianMs() const { return percentileOf(0.5); }
  double p95Ms() const { return percentileOf(0.95); }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return captures_.size();
  }
  // Distinct pictures per second of capture time.
  double fps() const {
    std::lock_guard lock(mutex_);
    if (captures_.size() < 2) return -1;
    return static_cast<double>(captures_.size() - 1) /
           (static_cast<double>(captures_.back() - captures_.front()) / 1e6);
  }
  // Pictures missing between consecutive captures, at the camera's nominal rate. A stamp out of
  // order with its neighbours was misread (a cell the encoder blurred) and is passed over: one wrong
  // bit would otherwise count as up to a second of pictures lost.
  long lost(int nominalFps) const { return tally(1e6 / nominalFps).missing; }
  // Stamps lost() passed over as misread.
  long misread() const { return tally(1).misread; }

 private:
  struct Tally {
    long missing = 0;
    long misread = 0;
  };
  Tally tally(double intervalUs) const {
    std::lock_guard lock(mutex_);
    Tally t;
    // The first stamp is passed over when it is later than the second.
    std::size_t last = captures_.size() > 1 && captures_[0] > captures_[1] ? 1 : 0;
    t.misread = static_cast<long>(last);
    for (std::size_t i = last + 1; i < captures_.size(); ++i) {
      // Earlier than the last stamp taken, or later than the next one.
      if (captures_[i] < captures_[last] || (i + 1 < captures_.size() && captures_[i] > captures_[i + 1])) {
        ++t.misread;
        continue;
      }
      const double steps = static_cast<double>(captures_[i] - captures_[last]) / intervalUs;
      if (steps > 1.5) t.missing += std::lround(steps) - 1;
      last = i;
    }
    return t;
  }
  double percentileOf(double p) const {
    std::lock_guard lock(mutex_);
    return percentile(latenciesMs_, p);
  }

  mutable std::mutex mutex_;
  bool recording_ = false;
  long unreadable_ = 0;
  std::vector<std::int64_t> captures_;
  std::vector<double> latenciesMs_;
};

}  // namespace tessaron::bench
