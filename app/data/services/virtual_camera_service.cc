/*
 * Turns each request for the virtual camera into a message on its channel and turns failures into
 * plain results: an error reply becomes an "off" status, false, a log line or a sentence for the
 * user. Setup takes another path: it looks for the helper near the running executable, runs it
 * through pkexec and translates the exit code into a sentence. Methods that use the channel copy
 * it before their first wait, so a service destroyed in the meantime does no harm to them.
 */
#include "data/services/virtual_camera_service.h"

#include <glib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "tessaron/engine/video_sink_registry.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/log.h"
#include "tessaron/platform/process_runner.h"
#include "tessaron/platform/text.h"

namespace tessaron {
namespace {

constexpr const char* kHelperRelativePath = "/libexec/tessaron/setup-virtual-camera";

// /proc/self/exe is a symbolic link to the running program, and realpath follows it to the real
// file. Empty on failure, which the callers treat as "no helper found".
std::string resolvedExecutablePath() {
  char resolved[PATH_MAX];
  if (!realpath("/proc/self/exe", resolved)) return {};
  return resolved;
}

// GLib allocates the directory string, so it is copied and then freed here. "/usr/bin/app" gives
// "/usr/bin", and "/" stays "/", the case join handles apart.
std::string directoryOf(const std::string& path) {
  gchar* dir = g_path_get_dirname(path.c_str());
  std::string result(dir);
  g_free(dir);
  return result;
}

std::string join(const std::string& directory, const char* relative) {
  // "/" + "/libexec/…" would otherwise start with two slashes.
  if (directory == "/") return relative;
  return directory + relative;
}

// Process output arrives in the system's text encoding; the program works in UTF-8.
std::string decodeSystemText(const std::string& bytes) {
  // Plain ASCII and empty output pass here unchanged; only other encodings pay for a conversion.
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  gchar* converted = g_locale_to_utf8(bytes.data(), static_cast<gssize>(bytes.size()), nullptr, nullptr, nullptr);
  // The locale conversion returns null for bytes it cannot read. This fallback replaces the bad
  // bytes and does not return null, so the string below can be built in either case.
  if (!converted) converted = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string result(converted);
  g_free(converted);
  return result;
}

namespace calls = channels::virtual_camera;

// A status for when the native side gave none: available is false after an error reply and true
// when the reply was merely empty.
VirtualCameraStatus offStatus(bool available) {
  VirtualCameraStatus status;
  status.enabled = false;
  status.available = available;
  return status;
}

}  // namespace

VirtualCameraService::VirtualCameraService()
    : VirtualCameraService(resolvedExecutablePath, "pkexec", engine::ChannelRegistry::shared()) {}

VirtualCameraService::VirtualCameraService(ExecutablePathProvider executablePath, std::string pkexecProgram,
                                           engine::ChannelRegistry& registry)
    : executablePath_(std::move(executablePath)),
      pkexecProgram_(std::move(pkexecProgram)),
      channel_(engine::MethodChannel(kChannelName, engine::ChannelSide::application, registry)) {}

Future<bool> VirtualCameraService::isSupported() { return Future<bool>::value(true); }

Future<VirtualCameraStatus> VirtualCameraService::getStatus() {
  // Copied so that nothing of this object is touched after a wait.
  auto channel = channel_;
  co_await isSupported();
  // Braced lists stay out of co_await expressions: GCC 12 miscompiles them there.
  const calls::GetStatus ask;
  std::optional<VirtualCameraStatus> reply;
  try {
    reply = co_await channel.call(ask);
  } catch (const PlatformException&) {
    co_return offStatus(false);
  }
  // An empty reply means the call got through without a status, so the camera counts as available
  // but off.
  co_return reply ? *reply : offStatus(true);
}

// The result is the camera's state after the call, not whether the call worked: a successful
// switch-off gives false, and so does an error reply.
Future<bool> VirtualCameraService::setEnabled(bool enabled) {
  auto channel = channel_;
  co_await isSupported();
  const calls::Enable on;
  const calls::Disable off;
  std::optional<VirtualCameraStatus> reply;
  try {
    if (enabled) {
      reply = co_await channel.call(on);
    } else {
      reply = co_await channel.call(off);
    }
  } catch (const PlatformException&) {
    co_return false;
  }
  // Both the reply and its enabled field may be missing; either gap counts as off.
  co_return reply && reply->enabled.value_or(false);
}

// A refused rotation is only logged. The future still completes normally, so the caller does not
// learn of the refusal.
Future<void> VirtualCameraService::setRotation(int rotation) {
  auto channel = channel_;
  const calls::SetRotation turn{.rotation = rotation};
  try {
    co_await channel.call(turn);
  } catch (const PlatformException& e) {
    debugLog("The virtual camera refused a rotation: " + e.message());
  }
}

Future<void> VirtualCameraService::setMirror(bool mirror) {
  auto channel = channel_;
  const calls::SetMirror flip{.mirror = mirror};
  try {
    co_await channel.call(flip);
  } catch (const PlatformException& e) {
    debugLog("The virtual camera refused a mirror setting: " + e.message());
  }
}

// Looked up anew on each call, so a sink registered or removed later is noticed. The lookup uses
// the process-wide sink registry even when the constructor was given its own channel registry.
std::optional<engine::VideoSink> VirtualCameraService::frameSink() {
  return engine::VideoSinkRegistry::shared().find(kChannelName);
}

Future<void> VirtualCameraService::setCrop(double left, double top, double right, double bottom) {
  auto channel = channel_;
  const calls::SetCrop crop{.left = left, .top = top, .right = right, .bottom = bottom};
  try {
    co_await channel.call(crop);
  } catch (const PlatformException& e) {
    debugLog("The virtual camera refused a crop: " + e.message());
  }
}

Future<std::vector<std::string>> VirtualCameraService::checkVideoApps() {
  auto channel = channel_;
  // An empty std::function would throw when called, so a missing provider is treated like an
  // unknown path.
  const std::string executable = executablePath_ ? executablePath_() : std::string();
  // The check is sent even without a helper; the native side then gets an empty path.
  calls::CheckVideoApps check{.setupHelper = executable.empty() ? std::string() : findHelper(executable)};
  try {
    // Awaited inside the try block, so that an error reply is caught here instead of reaching the
    // caller.
    co_return co_await channel.call(check);
  } catch (const PlatformException& e) {
    co_return std::vector<std::string>{"Tessaron could not check the video apps: " + e.message()};
  }
}

// Tries the executable's own directory first, then its parent. For "/usr/bin/app" these are
// "/usr/bin/libexec/tessaron/setup-virtual-camera" and
// "/usr/libexec/tessaron/setup-virtual-camera"; the first regular file wins.
std::string VirtualCameraService::findHelper(const std::string& executablePath) {
  const std::string directory = directoryOf(executablePath);
  for (const std::string& candidate :
       {join(directory, kHelperRelativePath), join(directoryOf(directory), kHelperRelativePath)}) {
    if (g_file_test(candidate.c_str(), G_FILE_TEST_IS_REGULAR)) return candidate;
  }
  return {};
}

// Reports success, cancellation and failure alike as one text for the user, so callers cannot tell
// them apart except by the wording.
Future<std::string> VirtualCameraService::setupLinuxHost() {
  const std::string executable = executablePath_ ? executablePath_() : std::string();
  const std::string helper = executable.empty() ? std::string() : findHelper(executable);
  if (helper.empty()) co_return std::string("The privileged Linux setup helper is missing from this build.");

  std::vector<std::string> argv;
  argv.push_back(pkexecProgram_);
  // pkexec takes the program to run as its first argument; the helper itself gets no arguments.
  argv.push_back(helper);
  ProcessResult result;
  try {
    result = co_await runProcess(std::move(argv));
  } catch (const ProcessStartException& e) {
    // The helper was found just above, so "no such file" at the start means that pkexec itself is
    // missing.
    if (e.errorNumber() == ENOENT) {
      co_return std::string("Your system cannot show the password prompt. Install PolicyKit support, then try again.");
    }
    co_return "Tessaron could not start camera setup: " + e.message();
  }
  const std::string output(trim(decodeSystemText(result.standardOutput)));
  const std::string error(trim(decodeSystemText(result.standardError)));
  // The helper's own words win on success; the fixed sentence only fills in for a silent helper.
  if (result.exitCode == 0) co_return output.empty() ? std::string("Tessaron Camera is ready.") : output;
  // pkexec: 126 when the user dismissed the password prompt, 127 when the account may not do it or no
  // authentication agent could ask.
  if (result.exitCode == 126) co_return std::string("Setup was cancelled. No changes were made.");
  if (result.exitCode == 127) {
    co_return std::string(
        "Tessaron Camera was not set up: this account is not allowed to install it, or no password prompt is "
        "available.");
  }
  // For other exit codes the helper's error text comes first. Exit code 3 with no error text gives
  // "Tessaron Camera setup failed. Error code: 3."
  if (!error.empty()) co_return error;
  co_return "Tessaron Camera setup failed. Error code: " + std::to_string(result.exitCode) + ".";
}

}  // namespace tessaron
