/*
 * Works out camera and microphone access by trying the device files, and starts the desktop's
 * settings program. Each request looks at the system afresh and returns a future that is already
 * complete; nothing is cached. The microphone check asks for a sound server's socket first and
 * falls back to the capture devices.
 */
#include "tessaron/platform/permission_service.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace tessaron {

namespace {

// Device files in directory whose names match; a missing directory has none.
std::vector<std::string> devicesIn(const std::string& directory, const std::function<bool(const std::string&)>& match) {
  std::vector<std::string> paths;
  GDir* dir = g_dir_open(directory.c_str(), 0, nullptr);
  if (!dir) return paths;
  while (const gchar* name = g_dir_read_name(dir)) {
    if (match(name)) paths.push_back(directory + "/" + name);
  }
  g_dir_close(dir);
  return paths;
}

// Refused only when devices exist and every one of them is closed to us for lack of rights.
PermissionStatus statusOfDevices(const std::vector<std::string>& devices) {
  if (devices.empty()) return PermissionStatus::granted;
  for (const auto& path : devices) {
    // Non-blocking, so a device in use does not stall the caller; close-on-exec keeps the
    // descriptor out of programs started meanwhile.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return PermissionStatus::granted;
    }
    // Other failures, such as a busy device, say nothing about rights. With video0 giving EACCES
    // and video1 giving EBUSY, the result is granted.
    if (errno != EACCES && errno != EPERM) return PermissionStatus::granted;
  }
  return PermissionStatus::denied;
}

}  // namespace

PermissionService::PermissionService() : PermissionService(Options{}) {}
PermissionService::PermissionService(Options options) : options_(std::move(options)) {}

PermissionStatus PermissionService::cameraStatus() const {
  return statusOfDevices(devicesIn(options_.videoDeviceDirectory, [](const std::string& name) {
    // Accepts "video0" but not "video" or "videodev"; the size test guards the read of name[5].
    return name.starts_with("video") && name.size() > 5 && g_ascii_isdigit(name[5]);
  }));
}

PermissionStatus PermissionService::microphoneStatus() const {
  // A sound server hands out the microphone itself; its socket being there is the grant.
  std::string runtime = options_.runtimeDirectory.empty() ? g_get_user_runtime_dir() : options_.runtimeDirectory;
  for (const char* socket : {"/pulse/native", "/pipewire-0"}) {
    if (g_file_test((runtime + socket).c_str(), G_FILE_TEST_EXISTS)) return PermissionStatus::granted;
  }
  return statusOfDevices(devicesIn(options_.soundDeviceDirectory, [](const std::string& name) {
    // ALSA names capture devices with a final "c": "pcmC0D0c" counts, the playback device
    // "pcmC0D0p" does not.
    return name.starts_with("pcmC") && !name.empty() && name.back() == 'c';
  }));
}

Future<PermissionStatus> PermissionService::request(Permission permission) {
  return Future<PermissionStatus>::value(permission == Permission::camera ? cameraStatus() : microphoneStatus());
}

// Starts the first command that is installed and can be launched. True means the process started,
// not that its window opened.
Future<bool> PermissionService::openAppSettings() {
  for (const auto& command : options_.settingsCommands) {
    if (command.empty()) continue;
    gchar* program = g_find_program_in_path(command.front().c_str());
    if (!program) continue;
    std::vector<const gchar*> argv{program};
    for (std::size_t i = 1; i < command.size(); ++i) argv.push_back(command[i].c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
    // Freed only after the launch, because argv points at it.
    g_free(program);
    if (process) {
      // Dropping the reference does not end the program, which goes on by itself.
      g_object_unref(process);
      return Future<bool>::value(true);
    }
    g_clear_error(&error);
  }
  return Future<bool>::value(false);
}

}  // namespace tessaron
