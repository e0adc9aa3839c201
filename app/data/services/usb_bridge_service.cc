#include "data/services/usb_bridge_service.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>

#include "data/adb/adb_output.h"
#include "domain/models/camera_page_link.h"
#include "tessaron/engine/texture_registry.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/gobject_ptr.h"
#include "tessaron/platform/log.h"
#include "tessaron/platform/text.h"

namespace tessaron {
namespace {

// Changes ASCII letters whatever the locale; the bytes of other UTF-8 characters stay as they are.
std::string upperCase(std::string text) {
  for (auto& c : text) c = g_ascii_toupper(c);
  return text;
}

bool isFile(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR); }

// /proc/self/exe links to the running program's file, so the result depends neither on the working
// directory nor on how the program was started. If it cannot be read, resolveAdb() goes on without
// this place.
std::optional<std::string> runningExecutableDirectory() {
  GError* error = nullptr;
  GCharPtr target(g_file_read_link("/proc/self/exe", &error));
  if (!target) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GCharPtr resolved(g_canonicalize_filename(target.get(), nullptr));
  GCharPtr directory(g_path_get_dirname(resolved.get()));
  return std::string(directory.get());
}

// An unset variable gives nothing; one that is set but empty gives an empty text, which
// resolveAdb() skips.
std::optional<std::string> snapVariable() {
  const char* value = g_getenv("SNAP");
  if (!value) return std::nullopt;
  return std::string(value);
}

// The root is its own parent: "/" gives "/" again, a duplicate that resolveAdb() drops.
std::string parentDirectory(const std::string& directory) {
  GCharPtr parent(g_path_get_dirname(directory.c_str()));
  return parent.get();
}

// The pairing link travels through the phone's shell, where "&" would end the command.
std::string escapeForPhoneShell(const std::string& link) {
  // "a=1&b=2" becomes "a=1\&b=2", and the shell turns it back into the original text.
  std::string escaped;
  for (char c : link) {
    if (c == '&') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

namespace usb = channels::usb_video;

}  // namespace

AdbSearchPaths AdbSearchPaths::system() {
  AdbSearchPaths paths;
  paths.executableDirectory = runningExecutableDirectory;
  paths.snapDirectory = snapVariable;
  return paths;
}

// Every argument is read (and type-checked) before anything changes.
struct UsbBridgeService::EventHandler {
  UsbBridgeService* bridge;

  void handle(const usb::Connected& event) {
    bridge->textureId = event.textureId;
    if (bridge->onConnected) bridge->onConnected(event.width, event.height, event.frameRate, event.orientation);
  }
  void handle(const usb::Disconnected& event) {
    bridge->textureId.reset();
    if (bridge->onDisconnected) bridge->onDisconnected(event.message.value_or(kDefaultDisconnectMessage));
  }
  void handle(const usb::RequestQuality& event) {
    if (event.quality && bridge->onQualityRequested) bridge->onQualityRequested(*event.quality);
  }
  void handle(const usb::RequestOrientation& event) {
    if (event.orientation && bridge->onOrientationRequested) bridge->onOrientationRequested(*event.orientation);
  }
  void handle(const usb::SenderFailed& event) {
    if (bridge->onSenderFailed) bridge->onSenderFailed(event.message.value_or(kDefaultSenderFailedMessage));
  }
  void handle(usb::StopRequested) {
    if (bridge->onStopRequested) bridge->onStopRequested();
  }
  void handle(const usb::Capabilities& event) {
    if (event.profileMask && bridge->onCapabilities) bridge->onCapabilities(*event.profileMask);
  }
  void handle(const usb::SourceRotation& event) {
    if (event.rotation && bridge->onSourceRotation) bridge->onSourceRotation(*event.rotation);
  }
  void handle(const usb::StartUsbPairing& event) {
    if (!event.uri || !bridge->onPairingRequested) return;
    std::optional<PairingInfo> pairing;
    try {
      pairing = PairingInfo::parse(*event.uri);
    } catch (const FormatException&) {
      // Not a pairing link: nothing to hand over.
    }
    if (pairing) bridge->onPairingRequested(*pairing);
  }
  // Events of a newer native side are no failure.
  Future<engine::Value> unknown(const engine::MethodCall&) { return Future<engine::Value>::value(engine::Value()); }
};

UsbBridgeService::UsbBridgeService(engine::ChannelRegistry& channels, AdbSearchPaths searchPaths,
                                   std::unique_ptr<CableCameraPageDoor> cameraPage)
    : searchPaths_(std::move(searchPaths)),
      channel_(engine::MethodChannel(kChannelName, engine::ChannelSide::application, channels)),
      cameraPage_(std::move(cameraPage)),
      adbQueue_(Future<void>::value()) {
  channel_.channel().setMethodCallHandler(engine::serveMethods<usb::Events>(EventHandler{this}));
}

UsbBridgeService::~UsbBridgeService() { channel_.channel().setMethodCallHandler(nullptr); }

// Tries the places next to the program first, then the snap, the system programs and finally
// whichProgram, and keeps the first hit for later calls. A failed search is not kept, so a later
// call looks again.
Future<std::string> UsbBridgeService::resolveAdb() {
  if (adbPath_) co_return *adbPath_;

  std::vector<std::string> directories;
  // An empty entry would turn into the absolute path "/lib/platform-tools/adb", so it is dropped,
  // as are repeated ones.
  auto addDirectory = [&directories](const std::optional<std::string>& directory) {
    if (!directory || directory->empty()) return;
    if (std::find(directories.begin(), directories.end(), *directory) == directories.end()) {
      directories.push_back(*directory);
    }
  };
  if (auto executable = searchPaths_.executableDirectory ? searchPaths_.executableDirectory() : std::nullopt) {
    addDirectory(executable);
    // A program in /opt/x/bin leads to /opt/x/bin/lib/platform-tools/adb first and then to
    // /opt/x/lib/platform-tools/adb.
    addDirectory(parentDirectory(*executable));
  }
  addDirectory(searchPaths_.snapDirectory ? searchPaths_.snapDirectory() : std::nullopt);

  for (const auto& directory : directories) {
    std::string candidate = directory + "/lib/platform-tools/adb";
    if (isFile(candidate)) {
      adbPath_ = candidate;
      co_return candidate;
    }
  }
  for (const auto& candidate : searchPaths_.systemPrograms) {
    if (isFile(candidate)) {
      adbPath_ = candidate;
      co_return candidate;
    }
  }

  std::vector<std::string> whichCommand{searchPaths_.whichProgram, "adb"};
  ProcessResult which = co_await runProcess(std::move(whichCommand));
  std::string found = adb::firstLine(which.standardOutput);
  // Success without any output counts as not found too.
  if (which.exitCode != 0 || found.empty()) throw UsbBridgeException(kNoPlatformTools);
  adbPath_ = found;
  co_return found;
}

Future<ProcessResult> UsbBridgeService::runAdb(std::string adbPath, std::vector<std::string> arguments) {
  // The old tail is taken and the new one put in its place before the first wait, so commands run
  // in the order of the calls. With calls A, B and C, B waits for A's future and C for B's.
  Future<void> predecessor = adbQueue_;
  Completer<void> done;
  adbQueue_ = done.future();
  // The queue's futures never fail: every run completes its own, whatever happened.
  co_await predecessor;
  std::vector<std::string> argv{std::move(adbPath)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  try {
    ProcessResult result = co_await runProcess(std::move(argv));
    done.complete();
    co_return result;
  } catch (...) {
    // Without this a failed run would leave the commands queued behind it waiting forever.
    done.complete();
    throw;
  }
}

void UsbBridgeService::throwIfFailed(const ProcessResult& result) {
  // Killed in the middle (by the user, another adb, the system): it said nothing that explains it.
  if (result.signal != 0) throw UsbBridgeException(kAdbStopped);
  if (result.exitCode != 0) {
    const std::string said(trim(result.standardError));
    throw UsbBridgeException(said.empty() ? "ADB failed with exit status " + std::to_string(result.exitCode) + "."
                                          : said);
  }
}

Future<void> UsbBridgeService::runChecked(std::string adbPath, std::vector<std::string> arguments) {
  throwIfFailed(co_await runAdb(std::move(adbPath), std::move(arguments)));
}

Future<std::vector<UsbDevice>> UsbBridgeService::listDevices() {
  std::string adb = co_await resolveAdb();
  std::vector<std::string> listCommand{"devices", "-l"};
  ProcessResult result = co_await runAdb(adb, std::move(listCommand));
  if (result.signal != 0) throw UsbBridgeException(kAdbStopped);
  if (result.exitCode != 0) throw UsbBridgeException(kListFailedPrefix + result.standardError);

  std::vector<UsbDevice> devices = adb::parseDeviceList(result.standardOutput);
  // The output is diagnosed just when no device could be parsed, so one listed phone is enough to
  // go on. An empty list without a recognised problem is returned as it is, and startReceiver()
  // turns it into kNoDevice.
  if (devices.empty()) {
    if (auto problem = adb::diagnoseEmptyDeviceList(result.standardOutput, result.standardError)) {
      switch (*problem) {
        case adb::DeviceListProblem::unauthorized:
          throw UsbBridgeException(kUnauthorized);
        case adb::DeviceListProblem::noPermissions:
          throw UsbBridgeException(kNoPermissions);
        case adb::DeviceListProblem::offline:
          throw UsbBridgeException(kOffline);
      }
    }
  }
  co_return devices;
}

Future<UsbDevice> UsbBridgeService::startReceiver(PairingInfo pairing, std::optional<UsbDevice> device) {
  if (pairing.transport != LinkTransport::usb) throw UsbBridgeException(kUsbUnavailable);
  std::vector<UsbDevice> devices = co_await listDevices();
  if (devices.empty()) throw UsbBridgeException(kNoDevice);

  UsbDevice chosen;
  if (device) {
    chosen = *device;
  } else {
    auto byConnected = connectedDevice
                           ? std::find_if(devices.begin(), devices.end(),
                                          [&](const UsbDevice& d) { return d.serial == connectedDevice->serial; })
                           : devices.end();
    auto byPreferredModel = std::find_if(devices.begin(), devices.end(), [](const UsbDevice& d) {
      return upperCase(d.model).find("SM") != std::string::npos;
    });
    chosen = byConnected != devices.end()        ? *byConnected
             : byPreferredModel != devices.end() ? *byPreferredModel
                                                 : devices.front();
  }

  const usb::StartReceiver listen{.port = pairing.port, .token = pairing.token};
  co_await channel_.call(listen);
  std::string adb = co_await resolveAdb();
  const std::string& serial = chosen.serial;
  const std::string tunnel = "tcp:" + std::to_string(pairing.port);
  // Braced lists stay out of co_await expressions: GCC 12 miscompiles them there.
  std::vector<std::string> dropFirstForward{"-s", serial, "forward", "--remove", "tcp:4600"};
  std::vector<std::string> dropSecondForward{"-s", serial, "forward", "--remove", "tcp:4699"};
  std::vector<std::string> openTunnel{"-s", serial, "reverse", tunnel, tunnel};
  co_await runAdb(adb, std::move(dropFirstForward));
  co_await runAdb(adb, std::move(dropSecondForward));
  co_await runChecked(adb, std::move(openTunnel));
  std::vector<int> tunnels{pairing.port};
  std::optional<int> pagePort;
  try {
    if (cameraPage_) pagePort = cameraPage_->open(pairing.token, pairing.port);
  } catch (const UsbBridgeException& error) {
    // Phones with the app do not need the page.
    debugLog(std::string("The camera page stays shut over the cable: ") + error.what());
  }
  if (pagePort) {
    const std::string pageTunnel = "tcp:" + std::to_string(*pagePort);
    std::vector<std::string> openPageTunnel{"-s", serial, "reverse", pageTunnel, pageTunnel};
    co_await runChecked(adb, std::move(openPageTunnel));
    tunnels.push_back(*pagePort);
  }
  co_await launchOnPhone(adb, serial, pairing, pagePort.has_value());
  reversePorts_ = std::move(tunnels);
  connectedDevice = chosen;
  co_return chosen;
}

Future<void> UsbBridgeService::launchOnPhone(const std::string& adb, const std::string& serial,
                                             const PairingInfo& pairing, bool pageOpen) {
  phoneBrowserLink.reset();
  if (!pageOpen || !openPhoneBrowser) {
    std::vector<std::string> launch{"-s",
                                    serial,
                                    "shell",
                                    "am",
                                    "start",
                                    "-W",
                                    "-a",
                                    "com.vantrelo.tessaron.START_USB_PAIRING",
                                    "-n",
                                    "com.vantrelo.tessaron/.MainActivity",
                                    "--es",
                                    "pairingUri",
                                    escapeForPhoneShell(pairing.uri())};
    if (!pageOpen) {
      co_await runChecked(adb, std::move(launch));
      co_return;
    }
    ProcessResult started = co_await runAdb(adb, std::move(launch));
    // am reports a missing activity in its output, with an exit status that differs by release.
    const bool noApp = (started.standardOutput + started.standardError).find("does not exist") != std::string::npos;
    if (!noApp) {
      throwIfFailed(started);
      co_return;
    }
    debugLog("The phone has no Tessaron app; its browser opens the camera page.");
  }
  const std::string link = cameraPageLink(cameraPage_->origin(), pairing);
  std::vector<std::string> view{
      "-s", serial, "shell", "am", "start", "-a", "android.intent.action.VIEW", "-d", escapeForPhoneShell(link)};
  co_await runChecked(adb, std::move(view));
  phoneBrowserLink = link;
}

Future<void> UsbBridgeService::disconnect() {
  try {
    const usb::StopReceiver stopListening;
    co_await channel_.call(stopListening);
  } catch (const std::exception& e) {
    // A missing or failing native side must not keep the tunnel open.
    debugLog(std::string("The USB receiver did not stop cleanly: ") + e.what());
  }
  if (cameraPage_) cameraPage_->close();
  phoneBrowserLink.reset();
  auto device = std::exchange(connectedDevice, std::nullopt);
  auto ports = std::exchange(reversePorts_, {});
  if (!device || ports.empty()) co_return;
  try {
    std::string adb = co_await resolveAdb();
    for (int port : ports) {
      std::vector<std::string> closeTunnel{"-s", device->serial, "reverse", "--remove", "tcp:" + std::to_string(port)};
      co_await runAdb(adb, std::move(closeTunnel));
    }
  } catch (const std::exception& e) {
    // The phone may already be gone, and its tunnel with it.
    debugLog(std::string("The USB tunnel could not be removed: ") + e.what());
  }
}

Future<void> UsbBridgeService::requestSenderQuality(std::string quality) {
  if (phoneBrowserLink) {
    // The browser's page is no app that hears broadcasts: the wish goes down its own connection.
    const usb::SetSenderQuality wish{.quality = std::move(quality)};
    co_await channel_.call(wish);
    co_return;
  }
  std::string adb = co_await resolveAdb();
  std::vector<std::string> arguments;
  if (connectedDevice) arguments = {"-s", connectedDevice->serial};
  for (const char* part : {"shell", "am", "broadcast", "-a", "com.vantrelo.tessaron.SET_QUALITY", "--es", "quality"}) {
    arguments.emplace_back(part);
  }
  arguments.push_back(std::move(quality));
  co_await runAdb(adb, std::move(arguments));
}

Future<void> UsbBridgeService::setVideoGravity(bool) { return Future<void>::value(); }

// Looked up anew on each call, because "connected" and "disconnected" change textureId.
std::shared_ptr<engine::VideoSource> UsbBridgeService::receivedVideo() const {
  if (!textureId) return nullptr;
  return engine::TextureRegistry::shared().find(*textureId);
}

}  // namespace tessaron
