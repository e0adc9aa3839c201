/*
 * Answers three questions about the system: which video node carries a given name, whether the
 * v4l2loopback module is loaded or installed, and whether a PipeWire daemon accepts connections.
 * The first two read below the roots given in SystemPaths, the last uses the environment. Failures
 * along the way come back as "not found" or false and are not thrown.
 */
#include "tessaron/virtual_camera/loopback_device.h"

#include <fcntl.h>
#include <glib.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "tessaron/platform/text.h"

namespace tessaron::virtual_camera {
namespace {

// A file that cannot be opened gives no value, while an empty one gives an empty string.
// findLoopbackDevice() asks the driver itself only in the first case.
std::optional<std::string> readAttribute(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  return std::string(trim(line));
}

std::optional<std::string> queryCard(const std::string& node) {
  // Non-blocking, and no format is set: with exclusive_caps=1 merely opening must not change what
  // consumers see.
  int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  v4l2_capability caps{};
  bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  const char* card = reinterpret_cast<const char*>(caps.card);
  // The driver's field has a fixed size, so the search for its end is bounded by that size.
  return std::string(trim(std::string_view(card, strnlen(card, sizeof(caps.card)))));
}

// video0, video2, video10 in numeric order, so the first match is stable.
std::vector<std::string> videoEntries(const std::string& classDir) {
  std::vector<std::string> names;
  GDir* dir = g_dir_open(classDir.c_str(), 0, nullptr);
  if (!dir) return names;
  while (const gchar* entry = g_dir_read_name(dir)) {
    // entry[5] rules out a bare "video", whose empty remainder would pass the digit test.
    if (g_str_has_prefix(entry, "video") && entry[5] && std::all_of(entry + 5, entry + strlen(entry), ::isdigit)) {
      names.emplace_back(entry);
    }
  }
  g_dir_close(dir);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::atoi(a.c_str() + 5) < std::atoi(b.c_str() + 5);
  });
  return names;
}

std::string kernelRelease(const SystemPaths& paths) {
  if (!paths.kernelRelease.empty()) return paths.kernelRelease;
  utsname info{};
  if (uname(&info) != 0) return {};
  return info.release;
}

}  // namespace

std::optional<LoopbackDevice> findLoopbackDevice(const SystemPaths& paths, const std::string& name) {
  const std::string classDir = paths.sysfsRoot + "/class/video4linux";
  for (const auto& entry : videoEntries(classDir)) {
    const std::string node = paths.devRoot + "/" + entry;
    auto label = readAttribute(classDir + "/" + entry + "/name");
    if (!label) label = queryCard(node);
    if (label && *label == name) return LoopbackDevice{node, *label};
  }
  return std::nullopt;
}

bool loopbackModuleAvailable(const SystemPaths& paths) {
  // A loaded module has a directory in sysfs, which settles the question without the module index.
  if (g_file_test((paths.sysfsRoot + "/module/v4l2loopback").c_str(), G_FILE_TEST_IS_DIR)) return true;
  const std::string release = kernelRelease(paths);
  if (release.empty()) return false;
  std::ifstream dep(paths.modulesRoot + "/" + release + "/modules.dep");
  std::string line;
  while (std::getline(dep, line)) {
    // Only the part before the colon names the module; its dependencies follow. A line starting
    // "updates/v4l2loopback.ko.zst:" gives the base name "v4l2loopback.ko.zst", and the prefix
    // test accepts such compressed files too.
    auto colon = line.find(':');
    std::string module = line.substr(0, colon);
    auto slash = module.rfind('/');
    std::string base = slash == std::string::npos ? module : module.substr(slash + 1);
    if (g_str_has_prefix(base.c_str(), "v4l2loopback.ko")) return true;
  }
  return false;
}

bool pipewireDaemonRunning() {
  // The same rules libpipewire follows to find its socket.
  const char* remote = g_getenv("PIPEWIRE_REMOTE");
  std::string name = remote && *remote ? remote : "pipewire-0";
  std::string path;
  if (g_path_is_absolute(name.c_str())) {
    path = name;
  } else {
    const char* dir = g_getenv("PIPEWIRE_RUNTIME_DIR");
    if (!dir || !*dir) dir = g_getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir) return false;
    path = std::string(dir) + "/" + name;
  }
  sockaddr_un address{};
  // The terminator has to fit as well: with the 108 bytes Linux gives sun_path, the longest usable
  // path has 107.
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Connecting tells a live daemon from a socket file that was left behind, which a look at the
  // file alone would not.
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

}  // namespace tessaron::virtual_camera
