/*
 * Brings up a session bus, PipeWire and WirePlumber in that order, each step waiting until the one
 * before can be used, and reports a failure as a sentence instead of throwing. Everything is
 * launched through spawn(), which uses the one launcher made in start() and records each process
 * in processes_ for the destructor to end. Environment changes go through setenv(), which notes
 * the old value for the way back. The services for sound and camera can be added once start() has
 * succeeded.
 */
#include "tessaron/testing/private_pipewire.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "tessaron/testing/async_test.h"

namespace tessaron::testing {

std::string PrivatePipeWire::start() {
  scratch_.emplace("tessaron-pipewire");
  root_ = scratch_->path();
  runtime_ = root_ + "/run";
  g_mkdir_with_parents(runtime_.c_str(), 0700);
  for (const char* d : {"/config", "/state", "/data"}) g_mkdir_with_parents((root_ + d).c_str(), 0700);
  // Must exist before the setenv() calls below, which write to it too. It carries the environment
  // for each later spawn().
  launcher_ = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  // The daemons die with the test even when it crashes, so nothing is left running.
  g_subprocess_launcher_set_child_setup(
      launcher_, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, nullptr);
  const std::string bus = "unix:path=" + runtime_ + "/bus";
  setenv("XDG_RUNTIME_DIR", runtime_);
  setenv("PIPEWIRE_RUNTIME_DIR", runtime_);
  setenv("XDG_CONFIG_HOME", root_ + "/config");
  setenv("XDG_STATE_HOME", root_ + "/state");
  setenv("XDG_DATA_HOME", root_ + "/data");
  setenv("DBUS_SESSION_BUS_ADDRESS", bus);
  // This variable would point clients at another daemon than the private one, so it is removed for
  // this process and for its children.
  g_unsetenv("PIPEWIRE_REMOTE");
  g_subprocess_launcher_unsetenv(launcher_, "PIPEWIRE_REMOTE");

  // With --nofork the daemon stays the direct child that was started, so it can be killed and
  // waited for through its GSubprocess.
  if (!spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus})) {
    return "dbus-daemon could not be started";
  }
  const std::string busPath = runtime_ + "/bus";
  if (!runUntil([&] { return g_file_test(busPath.c_str(), G_FILE_TEST_EXISTS); }, std::chrono::seconds(10))) {
    return "the private session bus did not come up";
  }
  // WirePlumber is a client of this daemon, hence the wait for a working connection before it is
  // started.
  pipewire_ = spawn({"pipewire"});
  if (!pipewire_) return "pipewire could not be started";
  if (!runUntil([&] { return daemonRunning(); }, std::chrono::seconds(10))) {
    return "the private PipeWire daemon did not accept connections";
  }
  wireplumber_ = spawn({"wireplumber"});
  if (!wireplumber_) return "wireplumber could not be started";
  // WirePlumber needs a moment to connect and load its policy.
  runFor(std::chrono::milliseconds(1500));
  // It quits at once where it cannot watch logind (no /run/systemd/seats), and without it no
  // camera reaches the portal's clients.
  if (!g_subprocess_get_identifier(wireplumber_)) return "wireplumber exited right after it started";
  return {};
}

PrivatePipeWire::~PrivatePipeWire() {
  // Last started, first ended: clients go before the PipeWire daemon, and the bus goes last.
  // Processes that killPipeWire() or startPipeWireAgain() already ended are still in the list, and
  // their references are released here.
  for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
    g_subprocess_force_exit(*it);
    g_subprocess_wait(*it, nullptr, nullptr);
    g_object_unref(*it);
  }
  if (launcher_) g_object_unref(launcher_);
  // Backwards, so that a name saved twice ends with its earliest value. No value means the
  // variable was not set before, which differs from set but empty.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      g_setenv(it->first.c_str(), it->second->c_str(), TRUE);
    } else {
      g_unsetenv(it->first.c_str());
    }
  }
  // Services the bus started on request (the portal and its helpers, pipewire-pulse's clients) end
  // on their own once the bus is gone, and may write into the runtime directory until then.
  for (int i = 0; i < 30 && !root_.empty() && g_file_test(root_.c_str(), G_FILE_TEST_EXISTS); ++i) {
    // Tried again every 100 ms until the directory stays away, for at most 30 rounds or about 3
    // seconds.
    removeTree(root_);
    g_usleep(100'000);
  }
  scratch_.reset();
}

bool PrivatePipeWire::daemonRunning() const {
  const std::string path = runtime_ + "/pipewire-0";
  sockaddr_un address{};
  // The path must fit with its terminating zero: where sun_path has 108 bytes, 107 characters are
  // the limit. A longer path counts as not running.
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A real connection is tried because the socket's file can outlive a killed daemon, so its
  // presence alone would prove nothing.
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

void PrivatePipeWire::killPipeWire() {
  // Returns only when the daemon has ended. pipewire_ keeps pointing at the ended process, whose
  // reference processes_ still holds, so a second call does no harm.
  if (!pipewire_) return;
  g_subprocess_force_exit(pipewire_);
  g_subprocess_wait(pipewire_, nullptr, nullptr);
}

std::string PrivatePipeWire::startPipeWireAgain() {
  // Ended before the new daemon starts, so that it cannot connect to that one beside its
  // successor.
  if (wireplumber_) {
    // The old WirePlumber, left without its daemon.
    g_subprocess_force_exit(wireplumber_);
    g_subprocess_wait(wireplumber_, nullptr, nullptr);
  }
  pipewire_ = spawn({"pipewire"});
  if (!pipewire_) return "pipewire could not be started again";
  // Not through the main loop: both come back before the program's loop runs again, as socket
  // activation would start them.
  const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!daemonRunning()) {
    if (g_get_monotonic_time() > until) return "the private PipeWire daemon did not come back";
    g_usleep(50'000);
  }
  wireplumber_ = spawn({"wireplumber"});
  if (!wireplumber_) return "wireplumber could not be started again";
  runFor(std::chrono::milliseconds(1500));
  return {};
}

std::string PrivatePipeWire::startPulseService() {
  if (!spawn({"pipewire-pulse"})) return "pipewire-pulse could not be started";
  const std::string socket = runtime_ + "/pulse/native";
  if (!runUntil([&] { return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS); }, std::chrono::seconds(10))) {
    return "PipeWire's PulseAudio service did not open its socket";
  }
  return {};
}

namespace {

// One call on the private bus, started by D-Bus activation when the service is not running yet.
GVariant* callOnBus(GDBusConnection* bus, const char* service, const char* path, const char* interface,
                    const char* method, GVariant* arguments, std::string& problem) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, service, path, interface, method, arguments, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
  if (!reply) {
    problem = std::string(method) + " on " + service + " failed: " + error->message;
    g_error_free(error);
  }
  return reply;
}

}  // namespace

std::string PrivatePipeWire::startCameraPortal() {
  GError* error = nullptr;
  // A connection made for this call alone, not GLib's shared session bus, which may have been
  // opened before the address changed. The flags make it log in and register with the bus as a
  // normal client.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    std::string problem = std::string("the private session bus refused a connection: ") + error->message;
    g_error_free(error);
    return problem;
  }
  std::string problem;
  // Table "devices", entry "camera", the empty application id: every program outside a sandbox.
  const char* allowed[] = {"yes", nullptr};
  // The permission is stored first, and only then is the portal asked for the version of its
  // Camera interface. That question makes the bus start the portal and shows whether the interface
  // is there. If either call fails, its message is in problem; if both succeed, problem stays
  // empty.
  GVariant* reply =
      callOnBus(bus, "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
                "org.freedesktop.impl.portal.PermissionStore", "SetPermission",
                g_variant_new("(sbss^as)", "devices", TRUE, "camera", "", allowed), problem);
  if (reply) {
    g_variant_unref(reply);
    reply = callOnBus(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                      "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.freedesktop.portal.Camera", "version"), problem);
  }
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
  return problem;
}

GSubprocess* PrivatePipeWire::spawn(const std::vector<std::string>& argv) {
  // Before start() there is no private environment to run in, so nothing is started.
  if (!launcher_) return nullptr;
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher_, args.data(), nullptr);
  // The list owns the reference. Callers get a borrowed pointer, valid until the destructor runs,
  // and must not release it.
  if (process) processes_.push_back(process);
  return process;
}

void PrivatePipeWire::setenv(const std::string& name, const std::string& value) {
  // Must be read before g_setenv below replaces it.
  const char* old = g_getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  g_setenv(name.c_str(), value.c_str(), TRUE);
  // The launcher took its own copy of the environment when it was made, so the change to this
  // process alone would not reach the children.
  g_subprocess_launcher_setenv(launcher_, name.c_str(), value.c_str(), TRUE);
}

}  // namespace tessaron::testing
