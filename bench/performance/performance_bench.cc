// Ours beside the bare pipeline (and, where it applies, Chromium's libwebrtc) for 720p30, 1080p30
// and 1080p60 over Wi-Fi (a veth pair between two network namespaces) and USB (loopback):
// capture -> decoded and capture -> drawn latency, join -> first frame, delivered frame rate, CPU
// and resident memory of each side, and the ratio of ours to the baseline. Over Wi-Fi also the
// phone's browser as the camera (Chromium opening our camera page) beside ours, our camera into
// Chromium, and Chromium into Chromium, the anchor every pair's join -> first frame is set
// against. Needs root (as CI).
//
//   performance_bench [seconds-per-run=10] [only-cases-containing] [--columns ours,bare,browser,
//                     chromium,chromium-pair] [--update FILE] [--composited]
//
// --columns runs only the named implementations (all by default). Our receiver and the bare
// pipeline's window run under metacity, without its compositor unless --composited is given.
// Prints the tables as Markdown; with --update it also replaces the part of FILE between the
// lines "<!-- side-by-side:begin -->" and "<!-- side-by-side:end -->". Every run is a process of
// its own, so no run inherits another's GStreamer state.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bare_webrtc_run.h"
#include "browser_camera_run.h"
#include "chromium_pair_run.h"
#include "chromium_run.h"
#include "live_stage.h"
#include "our_wifi_run.h"
#include "run_figures.h"
#include "side_by_side.h"
#include "tessaron/bench/figures.h"
#include "tessaron/bench/this_program.h"
#include "tessaron/testing/network_namespace.h"
#include "usb_runs.h"
#include "window_manager.h"

using namespace tessaron::bench;

namespace {

std::string loadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// One run as its own process; its figures, or nothing when it printed none. The run's other output
// (the debug log, when G_MESSAGES_DEBUG asks for it) goes to standard error.
std::optional<RunFigures> runProcess(const std::vector<std::string>& command) {
  std::vector<const char*> argv;
  argv.reserve(command.size() + 1);
  for (const auto& part : command) argv.push_back(part.c_str());
  argv.push_back(nullptr);
  gchar* output = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &output,
                    nullptr, &status, nullptr))
    return std::nullopt;
  std::istringstream lines(output ? output : "");
  g_free(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(kFiguresPrefix, 0) == 0) {
      try {
        return figuresFromJson(nlohmann::json::parse(line.substr(std::string(kFiguresPrefix).size())));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return std::nullopt;
}

// The quality with exactly that id, or nothing.
const tessaron::CameraQualityProfile* profileNamed(const std::string& id) {
  for (const auto* profile : tessaron::CameraQualityProfile::all()) {
    if (profile->id == id) return profile;
  }
  return nullptr;
}

int runOne(int argc, char** argv) {
  // --run IMPLEMENTATION TRANSPORT QUALITY SECONDS [CAMERA-NAMESPACE [OWN-ADDRESS]] [--composited]
  if (argc > 6 && std::string(argv[argc - 1]) == "--composited") {
    useCompositingWindowManager();
    --argc;
  }
  if (argc < 6) return 2;
  const std::string implementation = argv[2];
  const std::string transport = argv[3];
  const tessaron::CameraQualityProfile* profile = profileNamed(argv[4]);
  const double seconds = std::atof(argv[5]);
  if (!profile) return 2;
  const tessaron::CameraQualityProfile& quality = *profile;
  if (transport == "wifi" && argc > 6) {
    if (implementation == "ours") return runOurWifi(quality, seconds, argv[6], thisProgram(), true);
    if (implementation == "ours-frame-clock") return runOurWifi(quality, seconds, argv[6], thisProgram(), false);
    if (implementation == "bare") return runBareWebrtc(quality, seconds, argv[6]);
    if (implementation == "browser") return runBrowserCamera(quality, seconds, argv[6], thisProgram());
    if (implementation == "chromium-pair") return runChromiumPair(quality, seconds, argv[6]);
    if (implementation == "chromium" && argc > 7)
      return runChromiumReceiving(quality, seconds, argv[6], argv[7], thisProgram());
  }
  if (transport == "usb") {
    if (implementation == "ours") return runOurUsb(quality, seconds, TESSARON_USB_SENDER, true);
    if (implementation == "ours-frame-clock") return runOurUsb(quality, seconds, TESSARON_USB_SENDER, false);
    if (implementation == "bare") return runBareUsb(quality, seconds, thisProgram());
  }
  return 2;
}

// A new veth pair's IPv6 link-local addresses are tentative for a second or two (duplicate address
// detection). A camera that gathers its candidates meanwhile waits for good and never goes live,
// so the runs start once both sides have settled.
void waitForSettledLink(const tessaron::testing::VethPair& link) {
  using tessaron::testing::runChecked;
  const double deadline = monotonicSeconds() + 10;
  for (const auto& ns : {link.namespaceA(), link.namespaceB()}) {
    while (monotonicSeconds() < deadline &&
           (runChecked({"ip", "-n", ns, "-6", "addr", "show", "scope", "link"}).empty() ||
            !runChecked({"ip", "-n", ns, "-6", "addr", "show", "tentative"}).empty())) {
      g_usleep(100 * 1000);
    }
  }
}

void replaceSection(const std::string& file, const std::string& text) {
  std::ifstream in(file);
  std::stringstream whole;
  whole << in.rdbuf();
  std::string content = whole.str();
  const std::string begin = "<!-- side-by-side:begin -->\n";
  const std::string end = "<!-- side-by-side:end -->";
  const auto from = content.find(begin);
  const auto to = content.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from) {
    std::fprintf(stderr, "%s has no side-by-side section to replace.\n", file.c_str());
    return;
  }
  content.replace(from + begin.size(), to - from - begin.size(), text);
  std::ofstream(file) << content;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--camera") return runCamera(argv[2]);
  if (argc > 1 && std::string(argv[1]) == "--run") return runOne(argc, argv);
  if (argc == 4 && std::string(argv[1]) == "--usb-sender")
    return profileNamed(argv[2]) ? runBareUsbSender(*profileNamed(argv[2]), std::atoi(argv[3])) : 2;
  double seconds = 10;
  std::string only;
  std::string update;
  std::string columns;
  bool composited = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--update" && i + 1 < argc) {
      update = argv[++i];
    } else if (std::string(argv[i]) == "--columns" && i + 1 < argc) {
      columns = "," + std::string(argv[++i]) + ",";
    } else if (std::string(argv[i]) == "--composited") {
      composited = true;
    } else {
      positional.emplace_back(argv[i]);
    }
  }
  if (!positional.empty()) seconds = std::atof(positional[0].c_str());
  if (positional.size() > 1) only = positional[1];
  if (geteuid() != 0) {
    std::fprintf(stderr, "performance_bench needs root for its two network namespaces.\n");
    return 2;
  }
  tessaron::testing::VethPair link;
  waitForSettledLink(link);
  const std::string self = thisProgram();
  const std::string duration = std::to_string(seconds);
  GDateTime* now = g_date_time_new_now_local();
  gchar* started = g_date_time_format(now, "%Y-%m-%d %H:%M");
  g_date_time_unref(now);
  std::string report = "Run of " + std::string(started) + ". Load average before: " + loadAverage() + " (" +
                       std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores); " +
                       std::to_string(static_cast<int>(seconds)) + " s measured per run.\n\n";
  g_free(started);
  std::printf("%s", report.c_str());
  std::fflush(stdout);
  for (const char* transport : {"wifi", "usb"}) {
    for (const char* quality : {"720p30", "1080p30", "1080p60"}) {
      CaseFigures c;
      c.title = std::string(std::string(transport) == "wifi" ? "Wi-Fi " : "USB ") + quality +
                (composited ? ", metacity compositing" : "");
      if (!only.empty() && c.title.find(only) == std::string::npos) continue;
      c.drawnGoalApplies = std::string(quality) == "1080p30";
      auto wanted = [&](const char* implementation) {
        return columns.empty() || columns.find("," + std::string(implementation) + ",") != std::string::npos;
      };
      auto command = [&](const char* implementation) {
        std::vector<std::string> run{self, "--run", implementation, transport, quality, duration};
        if (std::string(transport) == "wifi") {
          run.push_back(link.namespaceB());
          run.push_back(link.addressA());
        }
        if (composited) run.emplace_back("--composited");
        if (std::string(transport) == "usb") return run;
        return link.commandIn(tessaron::testing::VethPair::Side::A, run);
      };
      auto run = [&](const char* implementation, std::string& load) -> std::optional<RunFigures> {
        if (!wanted(implementation)) return std::nullopt;
        load = loadAverage();
        return runProcess(command(implementation));
      };
      c.ours = run("ours", c.oursLoad);
      c.baseline = run("bare", c.baselineLoad);
      // At 30 frames a second the clock is idle when a picture arrives and paints it at once.
      if (profileNamed(quality)->fps > 30) c.oursFrameClock = run("ours-frame-clock", c.oursFrameClockLoad);
      // Under the compositor only ours and the bare pipeline, whose paints it paces.
      if (std::string(transport) == "wifi" && !composited) {
        std::string unused;
        c.browserCamera = run("browser", unused);
        c.chromium = run("chromium", unused);
        c.chromiumPair = run("chromium-pair", unused);
      }
      const std::string table = sideBySideTable(c);
      std::printf("%s", table.c_str());
      std::fflush(stdout);
      report += table;
    }
  }
  const std::string after = "Load average after: " + loadAverage() + ".\n";
  std::printf("%s", after.c_str());
  report += after;
  if (!update.empty()) replaceSection(update, report);
  return 0;
}
