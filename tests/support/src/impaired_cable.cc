/*
 * Joins this network namespace and a second one, the phone's, by two TAP interfaces whose Ethernet
 * frames a thread carries across by hand. Because each frame passes through pump(), it can be
 * delayed, lost, filtered by TCP port or stopped altogether. The test changes these conditions
 * from its own thread under mutex_, and pump() copies them once per pass. Construction runs the ip
 * tool and opens /dev/net/tun, so it needs the rights for both.
 */
#include "tessaron/testing/impaired_cable.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <random>
#include <stdexcept>

#include "tessaron/testing/network_namespace.h"

namespace tessaron::testing {

namespace {

using Clock = std::chrono::steady_clock;

// IFF_NO_PI gives bare Ethernet frames with no extra header in front, which the offsets in
// passesOnlyTcpPort count on. O_NONBLOCK lets pump() read until nothing is left without getting
// stuck.
int openTap(const char* name) {
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error(std::string("Cannot open /dev/net/tun: ") + std::strerror(errno));
  ifreq request{};
  request.ifr_flags = IFF_TAP | IFF_NO_PI;
  // At most IFNAMSIZ - 1 bytes are copied into a zeroed struct, so the name stays terminated; a
  // longer one is cut.
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &request) != 0) {
    // Kept before close(), which may change errno.
    std::string reason = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error(std::string("Cannot create the TAP interface ") + name + ": " + reason);
  }
  return fd;
}

struct Frame {
  Clock::time_point due;
  std::vector<char> bytes;
};

}  // namespace

bool passesOnlyTcpPort(const unsigned char* frame, std::size_t length, std::uint16_t port) {
  constexpr std::size_t kEthernetHeader = 14;
  if (length < kEthernetHeader) return false;
  // Network byte order, high byte first: 08 00 becomes 0x0800, IPv4. ARP passes above because
  // without it neither side could find the other's hardware address.
  const unsigned etherType = (frame[12] << 8) | frame[13];
  if (etherType == 0x0806) return true;  // ARP
  if (etherType != 0x0800 || length < kEthernetHeader + 20) return false;
  const unsigned char* ip = frame + kEthernetHeader;
  // The low four bits give the header length in 32-bit words: 0x45 means 5 x 4 = 20 bytes, so the
  // ports start at byte 14 + 20 = 34.
  const std::size_t ipHeader = (ip[0] & 0x0f) * 4u;
  if (ip[9] != 6 || length < kEthernetHeader + ipHeader + 4) return false;  // TCP only
  const unsigned char* tcp = ip + ipHeader;
  const unsigned source = (tcp[0] << 8) | tcp[1];
  const unsigned destination = (tcp[2] << 8) | tcp[3];
  // Either end may hold the port, so that replies pass as well as requests.
  return source == port || destination == port;
}

ImpairedCable::ImpairedCable(const std::string& subnet)
    : phoneNamespace_("tessaron-test-" + std::to_string(getpid()) + "-phone"),
      localAddress_(subnet + ".1"),
      phoneAddress_(subnet + ".2") {
  // The destructor does not run for an object whose constructor throws, so the handler below
  // undoes the finished steps itself before it passes the error on.
  try {
    runChecked({"ip", "netns", "add", phoneNamespace_});
    localFd_ = openTap(kLocalInterface);
    phoneFd_ = openTap(kPhoneInterface);
    // The descriptor keeps working after its interface moved to the other namespace.
    runChecked({"ip", "link", "set", kPhoneInterface, "netns", phoneNamespace_});
    runChecked({"ip", "addr", "add", localAddress_ + "/24", "dev", kLocalInterface});
    runChecked({"ip", "link", "set", kLocalInterface, "up"});
    runChecked({"ip", "-n", phoneNamespace_, "addr", "add", phoneAddress_ + "/24", "dev", kPhoneInterface});
    runChecked({"ip", "-n", phoneNamespace_, "link", "set", "lo", "up"});
    runChecked({"ip", "-n", phoneNamespace_, "link", "set", kPhoneInterface, "up"});
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  } catch (...) {
    if (localFd_ >= 0) ::close(localFd_);
    if (phoneFd_ >= 0) ::close(phoneFd_);
    try {
      runChecked({"ip", "netns", "delete", phoneNamespace_});
    } catch (const std::exception&) {
    }
    throw;
  }
  // Started last, since pump() copies both descriptors as it begins.
  thread_ = std::thread([this] { pump(); });
}

ImpairedCable::~ImpairedCable() {
  // The flag is set before the write, so that the thread finds it when poll() wakes. The
  // descriptors may be closed only after the join, as pump() uses them until it returns.
  stopping_ = true;
  std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(wakeFd_);
  ::close(localFd_);
  ::close(phoneFd_);
  try {
    runChecked({"ip", "netns", "delete", phoneNamespace_});
  } catch (const std::exception&) {
  }
}

std::vector<std::string> ImpairedCable::commandOnPhone(std::vector<std::string> argv) const {
  std::vector<std::string> wrapped{"ip", "netns", "exec", phoneNamespace_};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// Applies from the next pass of pump(). Frames already queued keep the due time they were given.
void ImpairedCable::setImpairment(Impairment impairment) {
  std::lock_guard lock(mutex_);
  impairment_ = impairment;
}

void ImpairedCable::cut() {
  std::lock_guard lock(mutex_);
  cut_ = true;
}

void ImpairedCable::restore() {
  std::lock_guard lock(mutex_);
  cut_ = false;
}

void ImpairedCable::pump() {
  // The fixed seed makes the sequence of loss draws the same in each run.
  std::mt19937 random(20240607);
  std::uniform_real_distribution<double> percent(0, 100);
  // Frames waiting for their delay, per direction: [0] towards the phone, [1] towards us.
  std::deque<Frame> queues[2];
  const int from[2] = {localFd_, phoneFd_};
  const int to[2] = {phoneFd_, localFd_};
  std::vector<char> buffer(65536);
  while (!stopping_) {
    const auto now = Clock::now();
    // Sleeps until the earliest queued frame is due, at most a second: 20 ms ahead gives 20, an
    // overdue frame gives 0.
    int timeout = 1000;
    for (auto& queue : queues) {
      if (queue.empty()) continue;
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(queue.front().due - now).count();
      timeout = std::min<int>(timeout, static_cast<int>(std::max<long long>(wait, 0)));
    }
    pollfd fds[3] = {{localFd_, POLLIN, 0}, {phoneFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    ::poll(fds, 3, timeout);
    Impairment impairment;
    bool cut;
    {
      std::lock_guard lock(mutex_);
      // Copied so that the lock is not held while frames are read and written.
      impairment = impairment_;
      cut = cut_;
    }
    for (int side = 0; side < 2; ++side) {
      if (!(fds[side].revents & POLLIN)) continue;
      // Empties the interface; once no frame is left, the non-blocking read fails and ends the
      // loop.
      while (true) {
        ssize_t n = ::read(from[side], buffer.data(), buffer.size());
        if (n <= 0) break;
        const bool blocked =
            impairment.onlyTcpPort && !passesOnlyTcpPort(reinterpret_cast<const unsigned char*>(buffer.data()),
                                                         static_cast<std::size_t>(n), *impairment.onlyTcpPort);
        // The draw lies in [0, 100), so a loss of 0 drops nothing and 100 drops everything. It is
        // made only for frames that neither the cut nor the filter has stopped.
        if (cut || blocked || percent(random) < impairment.lossPercent) {
          ++dropped_;
          continue;
        }
        queues[side].push_back(
            Frame{Clock::now() + impairment.delay, std::vector<char>(buffer.begin(), buffer.begin() + n)});
      }
    }
    const auto later = Clock::now();
    for (int side = 0; side < 2; ++side) {
      // Only the front is looked at, so frames keep their order within a direction. If the delay
      // falls from 200 ms to 0, new frames still wait behind the older ones.
      while (!queues[side].empty() && queues[side].front().due <= later) {
        const Frame& frame = queues[side].front();
        // A cut also loses the frames that were under way, once they fall due.
        if (cut) {
          ++dropped_;
        } else if (::write(to[side], frame.bytes.data(), frame.bytes.size()) > 0) {
          ++carried_;
        }
        queues[side].pop_front();
      }
    }
  }
}

}  // namespace tessaron::testing
