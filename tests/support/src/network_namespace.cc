/*
 * Builds isolated networks from `unshare`, the `ip` tool and setns. For a single test, the parent
 * process starts a copy of the binary with an environment variable set, waits on the main loop and
 * turns the copy's exit status into a test result; the copy recognises the variable, brings
 * loopback up and runs the body. For two hosts, a pair of named namespaces is created and joined,
 * and commands or single threads can be moved into either. Set-up commands go through one helper
 * that turns failure into an exception.
 */
#include "tessaron/testing/network_namespace.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tessaron/testing/async_test.h"

namespace tessaron::testing {

namespace {

// Serves two purposes: its presence marks the copy, and its value is the parent's namespace, which
// the copy compares with its own.
constexpr const char* kChildVariable = "TESSARON_PRIVATE_NETWORK_PARENT_NS";
constexpr const char* kNamespacePrefix = "tessaron-test-";

// The link's text identifies the namespace, so equal strings mean the same one. It is read per
// thread because setns moves single threads. Empty when the link cannot be read.
std::string currentNetworkNamespace() {
  char buffer[128] = {};
  ssize_t n = readlink("/proc/thread-self/ns/net", buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Reads the link rather than argv[0], so the result depends on neither the working directory nor
// PATH.
std::string selfExecutable() {
  char buffer[4096] = {};
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) throw std::runtime_error("Cannot find the test executable.");
  return std::string(buffer, static_cast<size_t>(n));
}

// Gives the exact suite and test name, for example "Signaling.AcceptsOneSocket", so the copy runs
// this test alone.
std::string currentTestFilter() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) throw std::runtime_error("runInPrivateNetwork() called outside a test.");
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Namespaces whose creating process is gone were left by a crash; delete them.
void removeStaleNamespaces() {
  std::string list;
  try {
    list = runChecked({"ip", "netns", "list"});
  } catch (const std::exception&) {
    // Without a list there is nothing to delete; a real problem with `ip` shows when the caller
    // creates its namespaces.
    return;
  }
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    // A line may carry an id after the name, as in "tessaron-test-4711-0-a (id: 0)"; only the part
    // before the space is kept.
    std::string name = line.substr(0, line.find(' '));
    if (name.rfind(kNamespacePrefix, 0) != 0) continue;
    long pid = std::strtol(name.c_str() + std::strlen(kNamespacePrefix), nullptr, 10);
    // Signal 0 only probes the process. In the example the number parsed is 4711, stopping at the
    // dash; ESRCH means no such process, while a permission error means it exists and its
    // namespace stays. A name without a positive number counts as stale.
    if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH)) {
      try {
        runChecked({"ip", "netns", "delete", name});
      } catch (const std::exception&) {
      }
    }
  }
}

}  // namespace

// Each argument reaches the program as it is, with no quoting needed. The call blocks without
// turning the main loop and returns standard output only.
std::string runChecked(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // These pointers borrow from argv, which outlives the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  bool spawned =
      g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error);
  std::string output = out ? out : "";
  std::string errors = err ? err : "";
  g_free(out);
  g_free(err);
  std::string command;
  for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
  if (!spawned) {
    std::string message = "Could not run `" + command + "`: " + error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  // False for a non-zero exit status and also for death by a signal.
  if (!g_spawn_check_wait_status(status, nullptr)) {
    throw std::runtime_error("`" + command + "` failed: " + errors + output);
  }
  return output;
}

bool insidePrivateNetwork() { return std::getenv(kChildVariable) != nullptr; }

bool bringLoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    // The current flags are read first and extended, so those already set are kept.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  // close() may change errno, which callers read after a failure.
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

bool runInPrivateNetwork(std::chrono::milliseconds reaper) {
  // Checked first: without this branch the copy would start another copy of itself.
  if (const char* parentNamespace = std::getenv(kChildVariable)) {
    if (currentNetworkNamespace() == parentNamespace) {
      ADD_FAILURE() << "The test copy still shares the network namespace of its parent.";
    }
    if (!bringLoopbackUp()) ADD_FAILURE() << "Cannot bring loopback up: " << std::strerror(errno);
    return false;
  }

  // Without root, -r maps the user to root in a new user namespace, which gives the right to
  // create the network one. Disabled tests are allowed because the parent may be running one on
  // request; the copy would otherwise skip it and exit with success.
  std::vector<std::string> argv{
      "unshare",        geteuid() == 0 ? "--net" : "-rn",        "--",
      selfExecutable(), "--gtest_filter=" + currentTestFilter(), "--gtest_also_run_disabled_tests"};
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  g_subprocess_launcher_setenv(launcher, kChildVariable, currentNetworkNamespace().c_str(), TRUE);
  // Inherited settings would disturb the copy. With shard 1 of 2, its single test would belong to
  // shard 0, so it would run nothing and appear to pass; an inherited output setting could
  // overwrite the parent's report.
  for (const char* name : {"GTEST_OUTPUT", "GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_FILTER"}) {
    g_subprocess_launcher_unsetenv(launcher, name);
  }
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (!child) {
    ADD_FAILURE() << "Cannot start the test inside a private network namespace: " << error->message;
    g_error_free(error);
    return true;
  }
  // The wait's state lives on the heap: the callback may run after a reaper timeout.
  auto* finished = new std::atomic<bool>(false);
  // The flag passes ownership as well as completion: whichever of callback and waiter sets it
  // second finds it true and deletes it.
  g_subprocess_wait_async(
      child, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) {
        auto* flag = static_cast<std::atomic<bool>*>(data);
        if (flag->exchange(true)) delete flag;  // the waiter gave up already
      },
      finished);
  bool done = runUntil([&] { return finished->load(); }, reaper);
  if (!done) {
    g_subprocess_force_exit(child);
    ADD_FAILURE() << "The test inside the private network namespace did not finish before the reaper timeout.";
    if (finished->exchange(true)) delete finished;
  } else {
    delete finished;
    // A copy killed by a signal has no exit status, so normal exit is tested first.
    if (!g_subprocess_get_if_exited(child) || g_subprocess_get_exit_status(child) != 0) {
      ADD_FAILURE() << "The test failed inside its private network namespace (see its output above).";
    }
  }
  g_object_unref(child);
  return true;
}

VethPair::VethPair() {
  // Numbers the pairs within the process; with the process id this keeps names apart between pairs
  // and between concurrent runs.
  static std::atomic<int> counter{0};
  int n = counter++;
  removeStaleNamespaces();
  std::string stem = std::string(kNamespacePrefix) + std::to_string(getpid()) + "-" + std::to_string(n);
  namespaceA_ = stem + "-a";
  namespaceB_ = stem + "-b";
  std::string subnet = "10.213." + std::to_string(n % 250) + ".";
  addressA_ = subnet + "1";
  addressB_ = subnet + "2";
  try {
    runChecked({"ip", "netns", "add", namespaceA_});
    runChecked({"ip", "netns", "add", namespaceB_});
    // Both ends are created directly in their namespaces, so the fixed interface names do not
    // collide in the caller's.
    runChecked({"ip", "link", "add", kInterfaceA, "netns", namespaceA_, "type", "veth", "peer", "name", kInterfaceB,
                "netns", namespaceB_});
    runChecked({"ip", "-n", namespaceA_, "addr", "add", addressA_ + "/24", "dev", kInterfaceA});
    runChecked({"ip", "-n", namespaceB_, "addr", "add", addressB_ + "/24", "dev", kInterfaceB});
    for (const auto& [ns, interface] : {std::pair{namespaceA_, kInterfaceA}, std::pair{namespaceB_, kInterfaceB}}) {
      runChecked({"ip", "-n", ns, "link", "set", "lo", "up"});
      runChecked({"ip", "-n", ns, "link", "set", interface, "up"});
    }
  } catch (...) {
    // The destructor will not run after a throw, so a half-built pair is removed here.
    removeNamespaces();
    throw;
  }
}

VethPair::~VethPair() { removeNamespaces(); }

void VethPair::removeNamespaces() {
  // Deleting a namespace also deletes its end of the pair, and with it the other end.
  for (const auto& ns : {namespaceA_, namespaceB_}) {
    if (ns.empty()) continue;
    try {
      runChecked({"ip", "netns", "delete", ns});
    } catch (const std::exception&) {
    }
  }
  // Empty names make a repeated call do nothing.
  namespaceA_.clear();
  namespaceB_.clear();
}

std::vector<std::string> VethPair::commandIn(Side side, std::vector<std::string> argv) const {
  std::vector<std::string> wrapped{"ip", "netns", "exec", namespaceOf(side)};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// Only the calling thread moves, so the object must be destroyed on the thread that made it.
// Nested scopes unwind correctly if destroyed in reverse order.
ScopedNetworkNamespace::ScopedNetworkNamespace(const std::string& name) {
  original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (original_ < 0) throw std::runtime_error("Cannot open the current network namespace.");
  int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  // CLONE_NEWNET makes the kernel refuse a descriptor of another namespace type.
  if (target < 0 || setns(target, CLONE_NEWNET) != 0) {
    std::string reason = std::strerror(errno);
    if (target >= 0) close(target);
    close(original_);
    throw std::runtime_error("Cannot enter network namespace " + name + ": " + reason);
  }
  // The thread's membership keeps the namespace in use, so the descriptor is no longer needed.
  close(target);
}

ScopedNetworkNamespace::~ScopedNetworkNamespace() {
  if (original_ >= 0) {
    if (setns(original_, CLONE_NEWNET) != 0) std::abort();  // a thread left in a test namespace breaks the rest
    close(original_);
  }
}

void addPrivateCable(const std::string& first, const std::string& second, const std::string& subnet) {
  runChecked({"ip", "link", "add", first, "type", "veth", "peer", "name", second});
  runChecked({"ip", "addr", "add", subnet + ".1/24", "dev", first});
  runChecked({"ip", "addr", "add", subnet + ".2/24", "dev", second});
  runChecked({"ip", "link", "set", first, "up"});
  runChecked({"ip", "link", "set", second, "up"});
}

}  // namespace tessaron::testing
