// A PipeWire of the test's own: a session bus, pipewire and wireplumber in a private runtime
// directory, ended with the test (and by the kernel if the test dies).
//
//   tessaron::testing::PrivatePipeWire pipewire;
//   if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << reason;
//
// start() points this process's XDG_RUNTIME_DIR, PIPEWIRE_RUNTIME_DIR, XDG_*_HOME and
// DBUS_SESSION_BUS_ADDRESS at the private set (restored by the destructor), so PipeWire clients made
// afterwards, in this process or in children, talk to it.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessaron/testing/scratch_directory.h"

namespace tessaron::testing {

class PrivatePipeWire {
 public:
  PrivatePipeWire() = default;
  ~PrivatePipeWire();
  PrivatePipeWire(const PrivatePipeWire&) = delete;
  PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

  // Empty when everything runs; otherwise why it could not start.
  std::string start();

  // The private directory (runtime, config and state live below it).
  const std::string& root() const { return root_; }
  // The PipeWire daemon accepts connections on its socket.
  bool daemonRunning() const;
  // Ends the PipeWire daemon, as a crash or log-out would.
  void killPipeWire();
  // Starts PipeWire and WirePlumber anew, as the session does after a crash; empty when they run.
  std::string startPipeWireAgain();
  // PipeWire's PulseAudio service (pipewire-pulse), as browsers and meeting programs reach sound
  // through it; empty when its socket accepts connections.
  std::string startPulseService();
  // The camera portal of xdg-desktop-portal on the private bus, with the camera already allowed for
  // programs outside a sandbox, as the user's "Allow" records it in the permission store. The portal
  // offers cameras only with a back end that can ask the user (xdg-desktop-portal-gtk, which needs
  // the DISPLAY that start() saw). Empty when the portal answers with its Camera interface.
  std::string startCameraPortal();
  // Starts a program with the private environment; it ends with the test. Null when it cannot start.
  GSubprocess* spawn(const std::vector<std::string>& argv);

 private:
  void setenv(const std::string& name, const std::string& value);

  std::optional<ScratchDirectory> scratch_;
  std::string root_;
  std::string runtime_;
  GSubprocessLauncher* launcher_ = nullptr;
  std::vector<GSubprocess*> processes_;
  GSubprocess* pipewire_ = nullptr;
  GSubprocess* wireplumber_ = nullptr;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tessaron::testing
