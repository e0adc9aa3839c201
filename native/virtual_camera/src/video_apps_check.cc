/*
 * Finds out which programs can see the virtual camera and microphone, and says so in sentences for
 * the user. readVideoAppsFacts collects what files reveal: the loopback driver, Secure Boot, the
 * portal's back ends and the browsers' settings. Two coroutines ask running services, the camera
 * portal over D-Bus and the PulseAudio service through pactl, and return nullopt when they get no
 * usable answer. The caller adds those answers and its own route state to the facts before it
 * passes them to describeVideoApps, which does no reading of its own and only turns facts into
 * text.
 */
#include "tessaron/virtual_camera/video_apps_check.h"

#include <gio/gio.h>
#include <glib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tessaron/platform/gio_async.h"
#include "tessaron/platform/process_runner.h"
#include "tessaron/virtual_camera/virtual_microphone.h"

namespace tessaron::virtual_camera {
namespace {

constexpr const char* kSecureBootVariable = "/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
constexpr const char* kFirefoxPref = "media.webrtc.camera.allow-pipewire";
constexpr const char* kSetUp = "\u201cSet up Tessaron Camera\u201d";

// Gives nullopt for a file that cannot be opened and an empty string for an empty one, so callers
// can tell a missing file from one without content.
std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// The first device's value of a per-device parameter ("Y,N,N" or "1,0,0").
std::optional<bool> firstFlag(const std::optional<std::string>& parameter) {
  // Only the first character counts: "Y,N,N" gives true and "0,1" gives false. A missing, empty or
  // unfamiliar value gives nullopt, which describeVideoApps does not treat as a fault of the
  // driver.
  if (!parameter || parameter->empty()) return std::nullopt;
  const char first = (*parameter)[0];
  if (first == 'Y' || first == 'y' || first == '1') return true;
  if (first == 'N' || first == 'n' || first == '0') return false;
  return std::nullopt;
}

// The variable is four bytes of attributes, then one byte: 1 when Secure Boot is on.
bool secureBootOn(const SystemPaths& paths) {
  // Index 4 is the byte after the attributes, so a shorter file must be ruled out before it is
  // read. A computer without the variable, such as one not started through EFI, counts as having
  // Secure Boot off.
  auto variable = readWhole(paths.sysfsRoot + kSecureBootVariable);
  return variable && variable->size() >= 5 && (*variable)[4] == 1;
}

// Looks through the .portal files for a back end that implements the Access interface, which the
// portal needs to ask the user for camera access. A directory that cannot be opened counts as
// having none.
bool hasAccessBackEnd(const std::string& directory) {
  GDir* dir = g_dir_open(directory.c_str(), 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const gchar* entry = g_dir_read_name(dir)) {
    if (!g_str_has_suffix(entry, ".portal")) continue;
    GKeyFile* file = g_key_file_new();
    const std::string path = directory + "/" + entry;
    if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
      gsize count = 0;
      // When the key is missing the list is null and count stays 0, so the loop does nothing, and
      // g_strfreev accepts null.
      gchar** interfaces = g_key_file_get_string_list(file, "portal", "Interfaces", &count, nullptr);
      for (gsize i = 0; i < count; ++i)
        found = found || g_strcmp0(interfaces[i], "org.freedesktop.impl.portal.Access") == 0;
      g_strfreev(interfaces);
    }
    g_key_file_free(file);
    // Leaves the loop only after the strings and the key file are freed; the directory is closed
    // below on either way out.
    if (found) break;
  }
  g_dir_close(dir);
  return found;
}

// The value a prefs.js or user.js gives the preference, the last one winning as in Firefox.
std::optional<bool> firefoxPref(const std::string& text) {
  // For a line such as user_pref("media.webrtc.camera.allow-pipewire", true); the search finds the
  // quoted name, skips the comma and blank, and compares what follows with true and false. Another
  // value leaves the earlier result as it was, and text that never names the preference gives
  // nullopt.
  std::optional<bool> value;
  const std::string quoted = std::string("\"") + kFirefoxPref + "\"";
  // The search includes the quotes, so a longer preference name that merely contains this one does
  // not match.
  for (auto at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1)) {
    const auto rest = text.find_first_not_of(" \t,", at + quoted.size());
    if (rest == std::string::npos) break;
    if (text.compare(rest, 4, "true") == 0) value = true;
    if (text.compare(rest, 5, "false") == 0) value = false;
  }
  return value;
}

// Off unless a profile turns it on (Debian's Firefox ESR leaves it off); none without profiles.
std::optional<bool> firefoxPipeWireCamera(const std::string& home) {
  // Combines the profiles with "or": one profile set to true and another that never mentions the
  // preference give true. The result stays nullopt until a profile whose directory exists is
  // found, which lets describeVideoApps leave Firefox out on a computer without it.
  const std::string directory = home + "/.mozilla/firefox";
  GKeyFile* profiles = g_key_file_new();
  std::optional<bool> result;
  if (g_key_file_load_from_file(profiles, (directory + "/profiles.ini").c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar** groups = g_key_file_get_groups(profiles, nullptr);
    for (gchar** group = groups; *group; ++group) {
      // profiles.ini also holds groups that are not profiles, such as General, and these are
      // passed over.
      if (!g_str_has_prefix(*group, "Profile")) continue;
      gchar* path = g_key_file_get_string(profiles, *group, "Path", nullptr);
      if (!path) continue;
      // Path counts from the Firefox directory only when IsRelative is 1. A missing key reads as
      // 0, so the path is then used as it stands.
      const bool relative = g_key_file_get_integer(profiles, *group, "IsRelative", nullptr) == 1;
      const std::string profile = relative ? directory + "/" + path : std::string(path);
      g_free(path);
      std::optional<bool> value;
      // user.js is read second because Firefox applies it over prefs.js at startup. A user.js that
      // does not name the preference leaves the value from prefs.js.
      for (const char* name : {"/prefs.js", "/user.js"}) {
        if (auto text = readWhole(profile + name)) {
          if (auto set = firefoxPref(*text)) value = set;
        }
      }
      // A profile listed in profiles.ini whose directory is gone does not count, not even as
      // "off".
      if (!g_file_test(profile.c_str(), G_FILE_TEST_IS_DIR)) continue;
      // From the first existing profile on, the result has a value, and once true it stays true.
      result = result.value_or(false) || value.value_or(false);
    }
    g_strfreev(groups);
  }
  g_key_file_free(profiles);
  return result;
}

// chrome://flags keeps the switch in "Local State": "enable-webrtc-pipewire-camera@1" turns it on.
std::optional<bool> chromiumPipeWireCamera(const std::string& home) {
  // Without a readable, valid JSON file the answer is nullopt, taken as no Chromium. With one, a
  // missing key or list means the switch was never changed, which is false.
  auto text = readWhole(home + "/.config/chromium/Local State");
  if (!text) return std::nullopt;
  // The last argument turns exceptions off, so broken text yields a discarded value instead of a
  // throw.
  auto state = nlohmann::json::parse(*text, nullptr, false);
  if (state.is_discarded()) return std::nullopt;
  const auto* experiments = &state;
  // Steps down one key at a time through a pointer, which avoids copying the JSON. The object
  // check comes first because at() throws on other types.
  for (const char* key : {"browser", "enabled_labs_experiments"}) {
    if (!experiments->is_object() || !experiments->contains(key)) return false;
    experiments = &experiments->at(key);
  }
  if (!experiments->is_array()) return false;
  for (const auto& experiment : *experiments) {
    if (experiment == "enable-webrtc-pipewire-camera@1") return true;
  }
  return false;
}

}  // namespace

// Fills in only what files can tell; cameraNode, pipewireRunning, the portal's answer and the
// microphone's state are left for the caller. The reads are synchronous, on the calling thread.
VideoAppsFacts readVideoAppsFacts(const VideoAppsPaths& paths) {
  VideoAppsFacts facts;
  const std::string module = paths.system.sysfsRoot + "/module/v4l2loopback";
  // A loaded module has a directory under /module in sysfs, and only then can exclusive_caps be
  // read. Otherwise the module is merely looked for, which separates "installed" from "missing".
  if (g_file_test(module.c_str(), G_FILE_TEST_IS_DIR)) {
    facts.driver = VideoAppsFacts::Driver::loaded;
    facts.exclusiveCaps = firstFlag(readWhole(module + "/parameters/exclusive_caps"));
  } else if (loopbackModuleAvailable(paths.system)) {
    facts.driver = VideoAppsFacts::Driver::installed;
  }
  facts.secureBoot = secureBootOn(paths.system);
  if (auto device = findLoopbackDevice(paths.system)) facts.device = device->node;
  // Either file name counts, since WirePlumber takes Lua scripts in one directory and .conf files
  // in the other, depending on its version.
  facts.duplicateRule = exists(paths.systemRoot + "/etc/wireplumber/main.lua.d/51-tessaron-camera.lua") ||
                        exists(paths.systemRoot + "/etc/wireplumber/wireplumber.conf.d/51-tessaron-camera.conf");
  facts.portalInstalled = exists(paths.systemRoot + "/usr/libexec/xdg-desktop-portal");
  facts.portalAccessBackEnd = hasAccessBackEnd(paths.systemRoot + "/usr/share/xdg-desktop-portal/portals");
  const std::string home = paths.home.empty() ? g_get_home_dir() : paths.home;
  facts.firefoxPipeWireCamera = firefoxPipeWireCamera(home);
  facts.chromiumPipeWireCamera = chromiumPipeWireCamera(home);
  return facts;
}

// Three outcomes: nullopt when the session bus or the portal's Camera interface does not answer,
// false when it answers but counts no camera, true when it counts one. The caller needs the first
// two apart, because each leads to different advice.
Future<std::optional<bool>> cameraPortalSeesACamera() {
  GError* error = nullptr;
  auto connected = co_await gioCall(
      [](GAsyncReadyCallback done, gpointer data) { g_bus_get(G_BUS_TYPE_SESSION, nullptr, done, data); });
  GDBusConnection* bus = g_bus_get_finish(connected.result.get(), &error);
  if (!bus) {
    g_error_free(error);
    co_return std::nullopt;
  }
  // The portal starts on request; its Camera interface exists only when it can offer cameras.
  auto answered = co_await gioCall([bus](GAsyncReadyCallback done, gpointer data) {
    // Waits at most 10000 milliseconds for the answer, which leaves time for the portal to start.
    g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.portal.Camera", "IsCameraPresent"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, done, data);
  });
  // The finish call needs the bus, so the reference is dropped only after it. The error pointer is
  // still null here because a failure to connect has already returned.
  GVariant* reply = g_dbus_connection_call_finish(bus, answered.result.get(), &error);
  g_object_unref(bus);
  if (!reply) {
    g_error_free(error);
    co_return std::nullopt;
  }
  GVariant* value = nullptr;
  // The reply is a tuple around a variant. Unpacking it hands over a reference of its own, so both
  // value and reply are released below.
  g_variant_get(reply, "(v)", &value);
  const bool present = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  co_return present;
}

// nullopt means pactl could not be run or reported a failure, false that it ran but did not list
// the microphone, true that it did.
Future<std::optional<bool>> pulseListsMicrophone() {
  ProcessResult listed;
  std::vector<std::string> argv{"pactl", "list", "short", "sources"};
  try {
    listed = co_await runProcess(std::move(argv));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (listed.exitCode != 0) co_return std::nullopt;
  // id, name, driver, format, state: separated by tabs. A monitor's name ends with ".monitor".
  std::istringstream lines(listed.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find('\t');
    if (first == std::string::npos) continue;
    const auto second = line.find('\t', first + 1);
    // Compares the whole second field, so the monitor entry with its ".monitor" ending does not
    // match. In a line with a single tab, second is npos and substr stops at the end of the line.
    if (line.substr(first + 1, second - first - 1) == kMicrophoneName) co_return true;
  }
  co_return false;
}

// Each block covers one way to reach the camera, and within a block the first matching case wins.
// The order therefore matters: specific cases stand before the general ones that would also match.
std::vector<std::string> describeVideoApps(const VideoAppsFacts& facts) {
  using Driver = VideoAppsFacts::Driver;
  std::vector<std::string> sentences;
  const std::string deviceApps = "Zoom, Teams, Discord, Skype and most browsers";

  // The loopback device: what apps that open video devices see.
  if (!facts.device.empty() && facts.exclusiveCaps.value_or(true)) {
    // An unreadable exclusive_caps counts as set, so the warning below appears only when the
    // driver is known to run without it.
    sentences.emplace_back(deviceApps + " can choose Tessaron Camera on " + facts.device + ".");
  } else if (!facts.device.empty()) {
    sentences.emplace_back(
        "The v4l2loopback driver runs without exclusive_caps=1, so Chromium, Chrome and apps built on "
        "them (Discord, Slack, Teams) do not list Tessaron Camera. Set exclusive_caps=1 in the "
        "driver's options in /etc/modprobe.d and restart the computer.");
  } else if (facts.driver == Driver::loaded) {
    sentences.emplace_back(
        std::string("The v4l2loopback driver is loaded, but no device is named Tessaron Camera. Press ") + kSetUp +
        " to add it.");
  } else if (facts.driver == Driver::installed && facts.secureBoot) {
    sentences.emplace_back(std::string("Secure Boot is on and the v4l2loopback driver is not loaded: the computer "
                                       "refuses drivers it cannot verify. Press ") +
                           kSetUp + "; it says how to enroll the driver's signing key.");
  } else if (facts.driver == Driver::installed) {
    sentences.emplace_back(std::string("The v4l2loopback driver is installed but not loaded. Press ") + kSetUp +
                           " to load it.");
  } else {
    sentences.emplace_back("The v4l2loopback driver is missing, so " + deviceApps +
                           " do not see Tessaron Camera. Press " + kSetUp + " to install it.");
  }

  // PipeWire: OBS Studio's PipeWire source, and the portal's cameras.
  if (!facts.pipewireRunning) {
    sentences.emplace_back(
        "PipeWire is not running, so OBS Studio's PipeWire source, Flatpak apps and browsers that read "
        "PipeWire cameras do not see Tessaron Camera.");
  } else if (facts.cameraNode) {
    sentences.emplace_back(
        "Tessaron Camera is in PipeWire: OBS Studio lists it in a \u201cVideo Capture Device "
        "(PipeWire)\u201d source.");
    // Both the loopback device and the camera's own node exist at this point, and a program
    // reading PipeWire could be offered each. With the rule file in place the advice is dropped.
    if (!facts.device.empty() && !facts.duplicateRule) {
      sentences.emplace_back(
          "Apps that read PipeWire may list Tessaron Camera twice. To keep PipeWire from offering the device as "
          "well, run the camera setup again: " +
          (facts.setupHelper.empty() ? std::string("reinstall Tessaron, then restart the computer.")
                                     : "\u201cpkexec " + facts.setupHelper + "\u201d in a terminal."));
    }
  } else {
    sentences.emplace_back("Tessaron Camera is not in PipeWire now. Enable the virtual camera to publish it.");
  }

  // The camera portal: Flatpak apps, and browsers that read PipeWire cameras. It hands out PipeWire's
  // cameras, so without PipeWire an answering portal still offers none.
  const bool portalOffersCameras = facts.cameraPortal && facts.pipewireRunning;
  // cameraPortal says only that the portal answered. The browser sentences further down use
  // portalOffersCameras instead, which also needs PipeWire to run.
  if (facts.cameraPortal && !facts.pipewireRunning) {
    sentences.emplace_back("The camera portal answers, but it offers no camera while PipeWire is not running.");
  } else if (facts.cameraPortal) {
    sentences.emplace_back(
        "The camera portal is ready: Flatpak apps and browsers that read PipeWire cameras can ask for "
        "Tessaron Camera.");
    // An answer of false while the node exists means the portal is there but its camera count
    // leaves the node out.
    if (facts.cameraNode && !facts.portalCountsCamera) {
      sentences.emplace_back(
          "The camera portal started before Tessaron Camera appeared and does not count it, so apps that first "
          "ask it whether there is a camera at all (GNOME Snapshot, Cheese) find none until you log out and back "
          "in. Browsers ask for the camera all the same.");
    }
  } else if (facts.portalInstalled && !facts.portalAccessBackEnd) {
    sentences.emplace_back(
        "xdg-desktop-portal has no back end that asks for camera access, so it offers no camera "
        "portal. Install the one for your desktop: xdg-desktop-portal-gnome, xdg-desktop-portal-kde "
        "or xdg-desktop-portal-gtk.");
  } else if (facts.portalInstalled) {
    sentences.emplace_back("The camera portal does not answer. Log out and back in to start xdg-desktop-portal.");
  } else {
    sentences.emplace_back(
        "The camera portal is missing, so Flatpak apps see Tessaron Camera only when they may use "
        "all devices. Install xdg-desktop-portal and the back end for your desktop.");
  }

  // Comparing the optional with true and with false leaves nullopt matching neither, so nothing is
  // said about a browser that was not found.
  if (facts.firefoxPipeWireCamera == true) {
    sentences.emplace_back(portalOffersCameras
                               ? "Firefox reads cameras through the camera portal and lists Tessaron Camera there."
                               : "Firefox reads cameras through the camera portal, which is not ready, so it lists no "
                                 "Tessaron Camera. Set media.webrtc.camera.allow-pipewire to false in about:config to "
                                 "use the v4l2loopback device instead.");
  } else if (facts.firefoxPipeWireCamera == false) {
    // The hint to switch to PipeWire is added only when there is no loopback device and the portal
    // offers cameras. With a device the browser already has a way to the camera.
    sentences.emplace_back(std::string("Firefox opens video devices itself, so it sees Tessaron Camera only on the "
                                       "v4l2loopback device.") +
                           (facts.device.empty() && portalOffersCameras
                                ? " To use PipeWire instead, set media.webrtc.camera.allow-pipewire to true in "
                                  "about:config."
                                : ""));
  }
  if (facts.chromiumPipeWireCamera == true) {
    sentences.emplace_back(
        portalOffersCameras ? "Chromium reads cameras through the camera portal and lists Tessaron Camera there."
                            : "Chromium reads cameras through the camera portal, which is not ready, so it lists no "
                              "Tessaron Camera. Turn off \u201cPipeWire Camera support\u201d in chrome://flags to use "
                              "the v4l2loopback device instead.");
  } else if (facts.chromiumPipeWireCamera == false) {
    sentences.emplace_back(std::string("Chromium opens video devices itself, so it sees Tessaron Camera only on the "
                                       "v4l2loopback device.") +
                           (facts.device.empty() && portalOffersCameras
                                ? " To use PipeWire instead, turn on \u201cPipeWire Camera support\u201d in "
                                  "chrome://flags."
                                : ""));
  }

  // The microphone: browsers and meeting apps list what the PulseAudio service offers.
  if (!facts.microphoneNode) {
    sentences.emplace_back(
        "Tessaron Microphone is not in PipeWire now. It appears while the virtual camera is enabled "
        "and PipeWire runs.");
  } else if (!facts.microphoneInPulse) {
    // An empty optional means the list could not be had at all, so it is tested before the value
    // is read in the next branch.
    sentences.emplace_back(
        "No PulseAudio service answers, so browsers and meeting apps cannot list Tessaron "
        "Microphone. Install pipewire-pulse and log out and back in.");
  } else if (*facts.microphoneInPulse) {
    sentences.emplace_back("Browsers and meeting apps list Tessaron Microphone among the microphones.");
  } else {
    sentences.emplace_back(
        "The PulseAudio service does not list Tessaron Microphone. If another sound server runs "
        "instead of pipewire-pulse, apps cannot reach it.");
  }
  return sentences;
}

}  // namespace tessaron::virtual_camera
