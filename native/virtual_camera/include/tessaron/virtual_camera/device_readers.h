// Counts the other programs that hold the loopback device open. v4l2loopback 0.12 (Debian 12's)
// tells a producer nothing about its readers, so the kernel's open and close notifications on the
// node (inotify) say when to look, and the open files in /proc say who holds it: nothing runs while
// nobody opens or closes the device. The kernel merges identical notifications that are not read
// yet, so they are only a trigger, never counted. Programs of other users cannot be seen.
#pragma once

#include <glib.h>

#include <functional>
#include <string>

namespace tessaron::virtual_camera {

class DeviceReaders {
 public:
  // changed(count) runs on the main loop whenever the number of other processes that have the node
  // open changes. watching() says whether the watch could be set.
  DeviceReaders(std::string node, std::function<void(int others)> changed, std::string procRoot = "/proc");
  ~DeviceReaders();
  DeviceReaders(const DeviceReaders&) = delete;
  DeviceReaders& operator=(const DeviceReaders&) = delete;

  bool watching() const { return fd_ >= 0; }
  int others() const { return others_; }

 private:
  void recount();
  int countOtherOpeners() const;

  std::string node_;
  std::string procRoot_;
  int fd_ = -1;
  guint source_ = 0;
  int others_ = 0;
  std::function<void(int)> changed_;
};

}  // namespace tessaron::virtual_camera
