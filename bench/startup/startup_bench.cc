// Start-up of tessaron-desktop: the time from starting the process to its window being mapped (the
// runner maps it only from the engine's first frame), and the resident memory once idle. Runs the
// program several times on a private Xvfb with a private session bus and prints each run and the
// median.
//
//   bench_startup [runs=7] [idle-seconds=3] [path to tessaron-desktop]
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// CLOCK_MONOTONIC does not jump when the wall clock is set, so the difference of two calls is a
// valid duration in seconds. A single value has no meaning as a date.
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Starts a helper that writes one line to fd 3 when ready; returns the line. It dies with us.
std::string startHelper(std::vector<std::string> argv, pid_t* pid) {
  int fds[2];
  // Both ends carry O_CLOEXEC, so the exec closes them in the helper. The dup2 onto 3 makes a copy
  // without that flag, which is how the write end reaches the helper as fd 3.
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  // The pointers lead into the strings of argv, which is a by-value parameter and so outlives the
  // exec. execvp needs the closing null.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  *pid = fork();
  if (*pid == 0) {
    // The setting survives the exec. main returns without stopping its helpers, so this signal is
    // what ends them.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    dup2(fds[1], 3);
    execvp(args[0], args.data());
    _exit(127);
  }
  // With the parent's copy of the write end still open, a helper that dies early would give no end
  // of file, and the read would wait for the full poll timeout.
  close(fds[1]);
  std::string line;
  char c;
  // The 15 s limit applies to each byte, not to the whole line. Newline, end of file and timeout
  // all end the loop, so a helper that wrote nothing yields an empty string, which main treats as
  // not started.
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  return line;
}

// Reads the first word of each line and skips the rest until it meets VmRSS, whose number is in
// kB. Gives -1 when the entry is not there, for example once the process is gone.
long residentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

// CPU time (user + system) the process has used so far, in milliseconds: less disturbed than the
// wall-clock figure when the machine is busy.
double cpuMilliseconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or ')', so fields are
  // counted from the last ')'. Skipping two characters lands on field 3: in "42 (a b) S 1" the
  // first word read is "S", with i = 3.
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  // The counts are clock ticks: 12 user and 3 system ticks at 100 per second give 150 ms, in steps
  // of 10 ms.
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Sorts its own copy, so the caller keeps the run order. With 210, 230, 250 and 290 it averages
// the middle two to 240. It needs at least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string program = argc > 3 ? argv[3] : TESSARON_DESKTOP_PATH;

  pid_t xvfb = -1;
  std::string display =
      startHelper({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, &xvfb);
  if (display.empty()) {
    std::fprintf(stderr, "Xvfb did not start (is the xvfb package installed?)\n");
    return 1;
  }
  display = ":" + display;
  pid_t bus = -1;
  std::string busAddress =
      startHelper({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"}, &bus);
  // A path that does not exist keeps the program off the session bus of the user who runs the
  // bench, which it would otherwise inherit from the environment.
  if (busAddress.empty()) busAddress = "unix:path=/nonexistent/no-session-bus";

  Display* x = XOpenDisplay(display.c_str());
  if (!x) {
    std::fprintf(stderr, "cannot open display %s\n", display.c_str());
    return 1;
  }
  // On the root window this mask reports the mapping of its direct children, that is, top-level
  // windows. The XSync makes the server act on it before the first fork, so no early window is
  // missed.
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  XSync(x, True);

  std::printf("program: %s\nruns: %d, idle memory read after %d s\n", program.c_str(), runs, idleSeconds);
  std::vector<double> firstFrameMs;
  std::vector<double> residentMb;
  std::vector<double> cpuMs;
  for (int run = 1; run <= runs; ++run) {
    // Taken before the fork, so the cost of fork, exec and dynamic linking is part of the figure.
    double start = now();
    pid_t child = fork();
    if (child == 0) {
      setenv("DISPLAY", display.c_str(), 1);
      setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      unsetenv("WAYLAND_DISPLAY");
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    double mapped = -1;
    double cpuAtMap = -1;
    while (mapped < 0 && now() - start < 30) {
      while (XPending(x)) {
        XEvent event;
        XNextEvent(x, &event);
        // Override-redirect windows are menus, tooltips and the like, so they do not count as the
        // program's window.
        if (event.type == MapNotify && !event.xmap.override_redirect && mapped < 0) {
          mapped = now();
          cpuAtMap = cpuMilliseconds(child);
        }
      }
      if (mapped < 0) {
        // The queue is empty here, so waiting on the socket loses no event. The 5 ms limit brings
        // the loop back to check whether the child has ended.
        pollfd p{ConnectionNumber(x), POLLIN, 0};
        poll(&p, 1, 5);
      }
      int status;
      if (waitpid(child, &status, WNOHANG) == child) {
        std::fprintf(stderr, "run %d: the program ended before showing its window\n", run);
        return 1;
      }
    }
    if (mapped < 0) {
      std::fprintf(stderr, "run %d: no window within 30 s\n", run);
      kill(child, SIGKILL);
      return 1;
    }
    sleep(static_cast<unsigned>(idleSeconds));
    // Must come before the kill, as the figure goes with the process. Waiting for the child
    // afterwards keeps two runs from overlapping.
    long kb = residentKilobytes(child);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    // Drain the unmap and destroy events of this run.
    XSync(x, False);
    // A MapNotify left in the queue would be taken for the next run's window and give a far too
    // short time.
    while (XPending(x)) {
      XEvent event;
      XNextEvent(x, &event);
    }
    double ms = (mapped - start) * 1000;
    firstFrameMs.push_back(ms);
    cpuMs.push_back(cpuAtMap);
    residentMb.push_back(static_cast<double>(kb) / 1024);
    std::printf("run %d: first frame (window shown) %.1f ms (%.0f ms of CPU), idle resident memory %.1f MB\n", run, ms,
                cpuAtMap, static_cast<double>(kb) / 1024);
    std::fflush(stdout);
  }
  std::printf("median first frame: %.1f ms (goal < 300 ms)\n", median(firstFrameMs));
  std::printf("median CPU time until the first frame: %.0f ms\n", median(cpuMs));
  std::printf("load average while measuring: %s",
              [] {
                // The returned string is a temporary that lives until the printf call ends, so its
                // c_str() stays valid. getline drops the newline, hence the one added.
                std::ifstream load("/proc/loadavg");
                std::string line;
                std::getline(load, line);
                return (line + "\n");
              }()
                  .c_str());
  std::printf("median idle resident memory: %.1f MB (goal < 60 MB)\n", median(residentMb));
  XCloseDisplay(x);
  return 0;
}
