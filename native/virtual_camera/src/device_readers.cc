/*
 * Keeps count of the other processes that hold a device node open and reports when that number
 * changes. An inotify watch on the node wakes the GLib main loop, recount() empties the event
 * queue, and countOtherOpeners() walks the process directory afresh, so the events only say when
 * to look. The first count is taken in the constructor and is not reported through the callback.
 */
#include "tessaron/virtual_camera/device_readers.h"

#include <glib-unix.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron::virtual_camera {
namespace {

// Compared as files, not by name, so that a link or another /dev (a sandbox's) counts too.
bool sameFile(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(b.st_mode)) return S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

DeviceReaders::DeviceReaders(std::string node, std::function<void(int)> changed, std::string procRoot)
    : node_(std::move(node)), procRoot_(std::move(procRoot)), changed_(std::move(changed)) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  if (inotify_add_watch(fd_, node_.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  source_ = g_unix_fd_add(
      fd_, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        static_cast<DeviceReaders*>(data)->recount();
        return G_SOURCE_CONTINUE;
      },
      this);
  // Counted after the watch is set, so that an open in between leaves an event waiting and is
  // recounted.
  others_ = countOtherOpeners();
}

DeviceReaders::~DeviceReaders() {
  if (source_) g_source_remove(source_);
  if (fd_ >= 0) ::close(fd_);
}

void DeviceReaders::recount() {
  char buffer[4096];
  // The descriptor is non-blocking, so the loop ends once the queue is empty; events left unread
  // would wake the source again at once.
  while (::read(fd_, buffer, sizeof(buffer)) > 0) {
  }
  const int count = countOtherOpeners();
  if (count == others_) return;
  others_ = count;
  if (changed_) changed_(count);
}

int DeviceReaders::countOtherOpeners() const {
  struct stat target {};
  if (::stat(node_.c_str(), &target) != 0) return 0;
  const std::string self = std::to_string(getpid());
  int count = 0;
  GDir* processes = g_dir_open(procRoot_.c_str(), 0, nullptr);
  if (!processes) return 0;
  while (const gchar* pid = g_dir_read_name(processes)) {
    if (!g_ascii_isdigit(pid[0]) || self == pid) continue;
    const std::string fdDir = procRoot_ + "/" + pid + "/fd";
    GDir* fds = g_dir_open(fdDir.c_str(), 0, nullptr);
    if (!fds) continue;  // another user's process, or one that has just ended
    while (const gchar* fd = g_dir_read_name(fds)) {
      struct stat opened {};
      if (::stat((fdDir + "/" + fd).c_str(), &opened) == 0 && sameFile(opened, target)) {
        ++count;
        // One match is enough: a process that has the node open three times counts once.
        break;
      }
    }
    g_dir_close(fds);
  }
  g_dir_close(processes);
  return count;
}

}  // namespace tessaron::virtual_camera
