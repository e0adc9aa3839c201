// What the program costs while it sits idle: the home screen shown, the virtual camera enabled (its
// default) and published in a private PipeWire, and nobody reading it. Prints the program's CPU use
// as a share of one core over the measured span, and whether "Tessaron Camera" was in PipeWire.
//
//   idle_cpu_bench [seconds=60] [path to tessaron-desktop]
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Starts a helper that dies with us; when it writes a line to fd 3, returns that line.
std::string startHelper(std::vector<std::string> argv, bool waitForLine) {
  // With waitForLine false the return value is empty as soon as the helper is forked. With it
  // true, an empty result means the helper exited, stayed silent or sent a blank line first.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (fork() == 0) {
    // The death signal setting survives execvp, so the early returns in main need not stop the
    // helpers one by one.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // The copy on fd 3 lacks the close-on-exec flag that pipe2 set, so it stays open in the helper
    // while the original ends close at execvp.
    dup2(fds[1], 3);
    execvp(args[0], args.data());
    _exit(127);
  }
  // While this process held the write end, a helper that died without writing would never show up
  // as end of file.
  close(fds[1]);
  std::string line;
  char c;
  // The 15 s limit applies to each byte, not to the whole line.
  pollfd p{fds[0], POLLIN, 0};
  while (waitForLine && poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  return line;
}

// Connecting proves that the daemon is listening, which the mere existence of the socket file
// would not.
bool socketAccepts(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

// Takes the process's own user and system time from its stat line, or -1 if that cannot be read.
// With 100 ticks per second, utime 120 and stime 30 give 1.5 s.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or a ')', so counting starts
  // after the last one. Skipping ") " lands on field 3, the state.
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::string loadAverage() {
  std::ifstream load("/proc/loadavg");
  std::string line;
  std::getline(load, line);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const std::string program = argc > 2 ? argv[2] : TESSARON_DESKTOP_PATH;

  char rootTemplate[] = "/tmp/tessaron-idle-XXXXXX";
  if (!mkdtemp(rootTemplate)) return 1;
  const std::string root = rootTemplate;
  for (const char* d : {"/run", "/home", "/config", "/state", "/data", "/cache"}) mkdir((root + d).c_str(), 0700);
  // Everything below (the daemons, the program, pw-cli) sees only the private runtime and home.
  setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  setenv("PIPEWIRE_RUNTIME_DIR", (root + "/run").c_str(), 1);
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  // Either variable, inherited from the caller's session, could lead clients away from the private
  // PipeWire or the Xvfb display.
  unsetenv("PIPEWIRE_REMOTE");
  unsetenv("WAYLAND_DISPLAY");
  setenv("NO_AT_BRIDGE", "1", 1);

  // The bus comes first because the later helpers and the program inherit its address through the
  // environment.
  std::string bus = startHelper({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"}, true);
  if (bus.empty()) {
    std::fprintf(stderr, "dbus-daemon did not start\n");
    return 1;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  startHelper({"pipewire"}, false);
  const double pipewireStart = now();
  while (!socketAccepts(root + "/run/pipewire-0") && now() - pipewireStart < 15) usleep(50000);
  if (!socketAccepts(root + "/run/pipewire-0")) {
    std::fprintf(stderr, "the private PipeWire did not start\n");
    return 1;
  }
  startHelper({"wireplumber"}, false);
  std::string display =
      startHelper({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, true);
  if (display.empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  // Xvfb reports a bare number, so "99" becomes ":99".
  display = ":" + display;
  setenv("DISPLAY", display.c_str(), 1);
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return 1;
  // Selected before the fork, so the program's first window cannot be mapped unnoticed.
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);

  pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool mapped = false;
  const double start = now();
  while (!mapped && now() - start < 60) {
    // Xlib may already have read events into its own queue, where poll on the connection would not
    // see them, so the queue is drained before each wait.
    while (XPending(x)) {
      XEvent event;
      XNextEvent(x, &event);
      // Override-redirect windows, such as tooltips and menus, do not count as the home screen.
      if (event.type == MapNotify && !event.xmap.override_redirect) mapped = true;
    }
    pollfd p{ConnectionNumber(x), POLLIN, 0};
    poll(&p, 1, 20);
  }
  if (!mapped) {
    std::fprintf(stderr, "no window within 60 s\n");
    kill(child, SIGKILL);
    return 1;
  }
  // Start-up work (fonts, the first status requests, WirePlumber's linking) settles first.
  sleep(10);
  // Listed before the first CPU reading, so any work pw-cli causes in the program stays outside
  // the measured span.
  const std::string nodes = commandOutput("pw-cli ls Node 2>/dev/null");
  const bool camera = nodes.find("\"Tessaron Camera\"") != std::string::npos;
  const bool microphone = nodes.find("\"Tessaron Microphone\"") != std::string::npos;

  const double cpuBefore = cpuSeconds(child);
  const double wallBefore = now();
  sleep(static_cast<unsigned>(seconds));
  const double cpu = cpuSeconds(child) - cpuBefore;
  // The share uses the measured time rather than the requested seconds, as sleep can overrun: 0.18
  // s of CPU over 60 s prints as 0.30 %.
  const double wall = now() - wallBefore;

  std::printf("program: %s\n", program.c_str());
  std::printf("\"Tessaron Camera\" in PipeWire: %s; \"Tessaron Microphone\" in PipeWire: %s\n", camera ? "yes" : "no",
              microphone ? "yes" : "no");
  std::printf("idle CPU over %.0f s: %.2f s, %.2f %% of one core (goal < 0.5 %%)\n", wall, cpu, 100.0 * cpu / wall);
  std::printf("load average while measuring: %s\n", loadAverage().c_str());
  kill(child, SIGTERM);
  // Waiting for the program to exit keeps it from writing into the directory while it is being
  // removed.
  waitpid(child, nullptr, 0);
  XCloseDisplay(x);
  std::string remove = "rm -rf '" + root + "'";
  // The exit status reflects the removal; the CPU goal is printed but not enforced.
  return std::system(remove.c_str()) == 0 ? 0 : 1;
}
