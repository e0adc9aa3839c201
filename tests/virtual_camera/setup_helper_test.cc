// The set-up helper, run for real in a private mount namespace over a scratch /etc, /usr/bin,
// /usr/sbin, /sys/class and /sys/module, with fake package manager, module tools and mokutil.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tessaron/platform/process_runner.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/private_pipewire.h"
#include "tessaron/testing/scratch_directory.h"

namespace {

using tessaron::ProcessResult;
using tessaron::runProcess;
using tessaron::testing::await;

// A missing file reads as an empty string. run() relies on this before anything has been logged,
// and a file the helper failed to write then shows up as a failed comparison.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// The second half of the success message. Tests put the sentence with the device number before it
// and compare the whole output, which is why the leading space and the newline belong here.
const char* const kReadySentence = " Choose it as the camera in your video app.\n";

// The scratch folder supplies what the helper sees as its system. Fake programs record their calls
// in one log and look for files in state/ to decide whether to succeed, so a test prepares a
// situation with files, calls run() and then checks the output, the log and the files left behind.
class SetupHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "The helper runs as root in a private mount namespace; this test needs root.";
    // Created only after the check for root, so a skipped test leaves no folder. Every path below
    // is built from s_.
    scratch_.emplace("tessaron-helper");
    s_ = scratch_->path();
    // The sandbox itself: a private mount namespace with overlay and bind mounts.
    auto probe = await(runProcess({"/bin/sh", TESSARON_HELPER_SANDBOX, s_ + "/probe", "/bin/true"}));
    if (probe.exitCode != 0) {
      GTEST_SKIP() << "Private mount namespaces with overlay mounts are not available here: " << probe.standardError;
    }
    for (const char* d : {"fake/bin", "fake/sbin", "state", "packages", "sys/class", "sys/module"}) {
      g_mkdir_with_parents((s_ + "/" + d).c_str(), 0755);
    }
    // An apt-based system whatever the machine is.
    write("upper/etc/os-release", "ID=debian\nVERSION_ID=\"12\"\n");
    // Whether the driver counts as built depends on a single file. The fake apt-get creates it, or
    // a test does so in advance to start with the driver in place.
    fake("fake/sbin/modinfo",
         "[ -e S/state/module-built ] && exit 0\necho 'modinfo: ERROR: Module v4l2loopback not found.' >&2\nexit 1\n");
    // Loading has three outcomes: an error text with status 1, a loaded module without a device,
    // or a module with the first free video number. The device takes its name from the options
    // file in /etc, so the helper must have written that file before it loads the driver;
    // otherwise the name would be empty.
    fake(
        "fake/sbin/modprobe",
        "if [ -e S/state/modprobe-error ]; then cat S/state/modprobe-error >&2; exit 1; fi\n"
        "mkdir -p /sys/module/v4l2loopback\n"
        "[ -e S/state/no-device ] && exit 0\n"
        "label=$(sed -n 's/.*card_label=\"\\([^\"]*\\)\".*/\\1/p' /etc/modprobe.d/tessaron-camera.conf)\n"
        "n=0; while [ -e /sys/class/video4linux/video$n ]; do n=$((n+1)); done\n"
        "mkdir -p /sys/class/video4linux/video$n && printf '%s\\n' \"$label\" > /sys/class/video4linux/video$n/name\n");
    // Installing has the effects of the two packages: the first marks the driver as built unless
    // dkms-fails exists, the second puts the control program in /usr/bin. Other commands, such as
    // an update, just succeed. With apt-fails present, each call ends with status 100.
    fake("fake/bin/apt-get",
         "[ -e S/state/apt-fails ] && exit 100\n"
         "[ \"$1\" = install ] || exit 0\n"
         "for p in \"$@\"; do case $p in\n"
         "  v4l2loopback-dkms) [ -e S/state/dkms-fails ] || touch S/state/module-built;;\n"
         "  v4l2loopback-utils) cp S/packages/v4l2loopback-ctl /usr/bin/v4l2loopback-ctl;;\n"
         "esac; done\n");
    fake("fake/bin/apt-cache", "exit 100\n");
    // Reports Secure Boot as disabled unless a test supplies another answer in state/sb-state.
    fake("fake/bin/mokutil", "cat S/state/sb-state 2>/dev/null || echo 'SecureBoot disabled'\n");
    // Kept in packages/ so that it is not found until it is installed. Its help text lists the add
    // command unless ctl-old exists, which stands for a release that cannot add devices. Adding
    // fails without -x 1 and otherwise takes the first free number: with video0 present, it makes
    // video1.
    fake("packages/v4l2loopback-ctl",
         "case \"$1\" in\n"
         "  --help|-h) echo 'Usage:'; [ -e S/state/ctl-old ] || echo '  v4l2loopback-ctl add [OPTIONS] [<device>]';"
         " echo '  v4l2loopback-ctl set-fps <device> <fps>'; exit 0;;\n"
         "  add) shift; name=; x=\n"
         "    while [ $# -gt 0 ]; do case $1 in -n) name=$2; shift 2;; -x) x=$2; shift 2;; *) shift;; esac; done\n"
         "    [ \"$x\" = 1 ] || { echo 'exclusive caps expected' >&2; exit 1; }\n"
         "    n=0; while [ -e /sys/class/video4linux/video$n ]; do n=$((n+1)); done\n"
         "    mkdir -p /sys/class/video4linux/video$n && printf '%s\\n' \"$name\" > "
         "/sys/class/video4linux/video$n/name\n"
         "    echo /dev/video$n;;\n"
         "esac\n");
  }

  // GoogleTest calls this after a skipped SetUp too; resetting an empty optional then does
  // nothing.
  void TearDown() override { scratch_.reset(); }

  void write(const std::string& relative, const std::string& content) {
    std::string full = s_ + "/" + relative;
    gchar* dir = g_path_get_dirname(full.c_str());
    g_mkdir_with_parents(dir, 0755);
    g_free(dir);
    std::ofstream(full) << content;
  }
  // A fake program that logs its call and runs body, with S standing for the scratch folder.
  void fake(const std::string& relative, std::string body) {
    // Replaces the S of each "S/" with the scratch path, so "cat S/state/x" becomes "cat
    // /tmp/a/state/x" when the folder is /tmp/a. The search goes on after the inserted path, so
    // text inside that path is not replaced again. A body must not contain "S/" with another
    // meaning, even at the end of a longer word.
    for (auto at = body.find("S/"); at != std::string::npos; at = body.find("S/", at + s_.size())) {
      body.replace(at, 1, s_);
    }
    const std::string name = relative.substr(relative.rfind('/') + 1);
    // The call is logged before the body runs, so calls that fail appear in the log as well.
    write(relative, "#!/bin/sh\necho \"" + name + " $*\" >> " + s_ + "/log\n" + body);
    chmod((s_ + "/" + relative).c_str(), 0755);
  }
  // For most states only the file's existence counts. modprobe-error and sb-state also supply the
  // text that the fake program prints.
  void state(const std::string& name, const std::string& content = "") { write("state/" + name, content); }
  // Puts the control program in place beforehand, as if its package were already installed, so the
  // helper has no need to fetch it.
  void utilsInstalled() {
    write("fake/bin/v4l2loopback-ctl", readFile(s_ + "/packages/v4l2loopback-ctl"));
    chmod((s_ + "/fake/bin/v4l2loopback-ctl").c_str(), 0755);
  }
  void video(int n, const std::string& name) {
    write("sys/class/video4linux/video" + std::to_string(n) + "/name", name + "\n");
  }

  // Runs the helper the way pkexec does: as root, with a cleared environment.
  ProcessResult run(std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
                    std::vector<std::string> arguments = {}) {
    // env -i empties the environment, and the variables listed after it are all that the helper
    // starts with. Arguments for the helper come after its path.
    std::vector<std::string> argv = {"/bin/sh", TESSARON_HELPER_SANDBOX, s_, "/usr/bin/env", "-i"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(TESSARON_SETUP_HELPER);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // log_ first holds the log as it was before the run, and its length is then used to cut that
    // part off. With 40 bytes before and 100 after, the last 60 remain. This works because the
    // fakes only append.
    log_ = readFile(s_ + "/log");
    auto result = await(runProcess(argv));
    log_ = readFile(s_ + "/log").substr(log_.size());
    return result;
  }

  // Reads the upper layer of the overlay, where changes to /etc end up. A file that exists only on
  // the host is not found here and gives an empty string.
  std::string etc(const std::string& relative) { return readFile(s_ + "/upper/etc/" + relative); }

  std::optional<tessaron::testing::ScratchDirectory> scratch_;
  std::string s_;
  std::string log_;  // what the last run called
};

// Compared with the whole file, so any change to the helper's wording or options has to be made
// here as well.
const char* const kModprobeConf =
    "# Written by Tessaron's camera setup: the Tessaron Camera loopback device.\n"
    "options v4l2loopback devices=1 card_label=\"Tessaron Camera\" exclusive_caps=1\n";
// How many rules Debian's WirePlumber has for its V4L2 monitor before any of the system's own.
int stockV4l2Rules() {
  // Counts the lines that open a rule and does not run the Lua code. If this file is missing, the
  // result is 0 and only the helper's own rule is expected.
  std::ifstream config("/usr/share/wireplumber/main.lua.d/50-v4l2-config.lua");
  std::string line;
  int rules = 0;
  while (std::getline(config, line)) {
    if (line.find("matches = {") != std::string::npos) ++rules;
  }
  return rules;
}

const char* const kModulesLoadConf = "# Written by Tessaron's camera setup.\nv4l2loopback\n";

// Starts with neither driver nor tools, so the helper has to go through every step: install, write
// the configuration, load the driver and find the device.
TEST_F(SetupHelperTest, FreshDebianInstallsConfiguresLoadsAndVerifies) {
  auto r = run();
  EXPECT_EQ(r.exitCode, 0) << r.standardError;
  EXPECT_EQ(r.standardOutput, std::string("Tessaron Camera is ready on /dev/video0.") + kReadySentence);
  EXPECT_EQ(r.standardError, "");
  EXPECT_NE(log_.find("apt-get install -y --no-install-recommends v4l2loopback-dkms v4l2loopback-utils"),
            std::string::npos)
      << log_;
  EXPECT_NE(log_.find("modprobe v4l2loopback\n"), std::string::npos) << log_;
  EXPECT_EQ(etc("modprobe.d/tessaron-camera.conf"), kModprobeConf);
  EXPECT_EQ(etc("modules-load.d/tessaron-camera.conf"), kModulesLoadConf);
  // Nothing but the options, the module list and WirePlumber's rules was written to /etc.
  EXPECT_FALSE(exists(s_ + "/upper/etc/passwd"));
  // There are two files because older WirePlumber releases read Lua scripts and newer ones read
  // .conf fragments. Each release ignores the other kind.
  EXPECT_TRUE(exists(s_ + "/upper/etc/wireplumber/main.lua.d/51-tessaron-camera.lua"));
  EXPECT_TRUE(exists(s_ + "/upper/etc/wireplumber/wireplumber.conf.d/51-tessaron-camera.conf"));
}

// WirePlumber stops at a rule it cannot read, and then nothing on the desktop has sound or cameras:
// the rules the helper wrote must load. This machine has no V4L2 device for them to hide.
TEST_F(SetupHelperTest, WirePlumberLoadsTheRulesThatKeepTheDeviceOutOfPipeWire) {
  ASSERT_EQ(run().exitCode, 0);
  tessaron::testing::PrivatePipeWire pipewire;
  if (auto reason = pipewire.start(); !reason.empty()) GTEST_SKIP() << "PipeWire cannot run here: " << reason;
  // The first start shows whether PipeWire can run here. It is then stopped, because WirePlumber
  // reads its rules at start-up and they must be in place before the second start.
  pipewire.killPipeWire();
  for (const char* rule : {"main.lua.d/51-tessaron-camera.lua", "wireplumber.conf.d/51-tessaron-camera.conf"}) {
    const std::string target = pipewire.root() + "/config/wireplumber/" + rule;
    gchar* folder = g_path_get_dirname(target.c_str());
    g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    std::ofstream(target) << etc(std::string("wireplumber/") + rule);
  }
  // A fragment read after the rules stops WirePlumber unless the helper's rule joined the stock ones.
  std::ofstream(pipewire.root() + "/config/wireplumber/main.lua.d/52-count.lua")
      << "assert(#v4l2_monitor.rules == " << stockV4l2Rules() + 1 << ", \"the rule is missing\")\n";
  if (auto reason = pipewire.startPipeWireAgain(); !reason.empty()) GTEST_SKIP() << reason;
  // Still running a moment later: its client is there.
  tessaron::testing::runFor(std::chrono::seconds(1));
  // A client list without WirePlumber means that it exited while reading the rules, for instance
  // at the count check in the extra fragment.
  auto clients = await(runProcess({"pw-cli", "ls", "Client"}), std::chrono::seconds(10));
  EXPECT_NE(clients.standardOutput.find("WirePlumber"), std::string::npos)
      << "WirePlumber stopped at the rules. " << clients.standardOutput;
}

// A repeated run must see that everything is in place and leave the system as it is: no
// installation, no loading, no second device and no rewritten options.
TEST_F(SetupHelperTest, SecondRunChangesNothing) {
  ASSERT_EQ(run().exitCode, 0);
  struct stat before {};
  ASSERT_EQ(stat((s_ + "/upper/etc/modprobe.d/tessaron-camera.conf").c_str(), &before), 0);
  auto r = run();
  EXPECT_EQ(r.exitCode, 0) << r.standardError;
  EXPECT_EQ(r.standardOutput, std::string("Tessaron Camera is ready on /dev/video0.") + kReadySentence);
  EXPECT_EQ(log_.find("apt-get"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("modprobe"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("v4l2loopback-ctl add"), std::string::npos) << log_;
  struct stat after {};
  ASSERT_EQ(stat((s_ + "/upper/etc/modprobe.d/tessaron-camera.conf").c_str(), &after), 0);
  // A new inode would reveal a file replaced by renaming, and a new modification time one that was
  // written in place. Identical content alone would hide both.
  EXPECT_EQ(before.st_ino, after.st_ino) << "the options file was rewritten";
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(readFile(s_ + "/sys/class/video4linux/video0/name"), "Tessaron Camera\n");
  EXPECT_FALSE(exists(s_ + "/sys/class/video4linux/video1"));
}

// The driver is already loaded and another program owns video0. The helper has to add a second
// device at run time, since reloading the driver would take away the first.
TEST_F(SetupHelperTest, LoadedDriverWithAnotherProgramsDeviceGetsOursAddedBeside) {
  state("module-built");
  utilsInstalled();
  g_mkdir_with_parents((s_ + "/sys/module/v4l2loopback").c_str(), 0755);
  video(0, "OBS Virtual Camera");
  auto r = run();
  EXPECT_EQ(r.exitCode, 0) << r.standardError;
  EXPECT_EQ(r.standardOutput, std::string("Tessaron Camera is ready on /dev/video1.") + kReadySentence);
  EXPECT_NE(log_.find("v4l2loopback-ctl add -n Tessaron Camera -x 1"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("modprobe"), std::string::npos) << "the loaded driver must not be reloaded: " << log_;
  EXPECT_EQ(log_.find("apt-get"), std::string::npos);
  EXPECT_EQ(readFile(s_ + "/sys/class/video4linux/video0/name"), "OBS Virtual Camera\n");
}

TEST_F(SetupHelperTest, AnotherProgramsOptionsAreLeftAlone) {
  state("module-built");
  utilsInstalled();
  g_mkdir_with_parents((s_ + "/sys/module/v4l2loopback").c_str(), 0755);
  // Only one program's options can set up the driver at start-up. The helper must leave this file
  // as it is, write none of its own, and say in its message that the setup has to be repeated
  // after a restart.
  write("upper/etc/modprobe.d/obs.conf", "options v4l2loopback card_label=\"OBS Virtual Camera\"\n");
  auto r = run();
  EXPECT_EQ(r.exitCode, 0) << r.standardError;
  EXPECT_EQ(r.standardOutput,
            "Tessaron Camera is ready on /dev/video0. Because /etc/modprobe.d/obs.conf also configures v4l2loopback, "
            "run this setup again after a restart.\n");
  EXPECT_FALSE(exists(s_ + "/upper/etc/modprobe.d/tessaron-camera.conf"));
  EXPECT_EQ(etc("modprobe.d/obs.conf"), "options v4l2loopback card_label=\"OBS Virtual Camera\"\n");
}

// One row of the table below. loaded and utils say whether the driver is already loaded and its
// tools installed. An empty osRelease keeps the Debian system from SetUp. sentence has no newline
// at the end; the test adds it.
struct FailureCase {
  const char* name;
  std::vector<std::string> states;
  bool loaded;
  bool utils;
  std::string osRelease;
  int exitCode;
  std::string sentence;
};

// The base fixture is already a GoogleTest class, so only the parameter interface is added here.
class SetupHelperFailureTest : public SetupHelperTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SetupHelperFailureTest, EachFailureIsOneSentenceWithItsOwnCode) {
  const auto& c = GetParam();
  for (const auto& s : c.states) {
    // Splits at the first equals sign: "sb-state=SecureBoot enabled" writes that text to
    // state/sb-state, while "ctl-old" makes an empty file. Later equals signs stay part of the
    // content.
    auto eq = s.find('=');
    state(s.substr(0, eq), eq == std::string::npos ? "" : s.substr(eq + 1));
  }
  if (c.loaded) g_mkdir_with_parents((s_ + "/sys/module/v4l2loopback").c_str(), 0755);
  if (c.utils) utilsInstalled();
  if (!c.osRelease.empty()) write("upper/etc/os-release", c.osRelease);
  auto r = run();
  EXPECT_EQ(r.exitCode, c.exitCode) << r.standardError;
  EXPECT_EQ(r.standardError, c.sentence + "\n");
  EXPECT_EQ(r.standardOutput, "");
}

// Both Secure Boot rows expect code 30. The first is recognised by the key message alone; the
// second has a general error and needs mokutil to report Secure Boot as enabled. The row with code
// 31 has Secure Boot disabled, and only the first line of modprobe's error may appear, so "more"
// is left out. The names at the end must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Failures, SetupHelperFailureTest,
    ::testing::Values(
        FailureCase{"NoAptAndNoDriver",
                    {},
                    false,
                    false,
                    "ID=fedora\nID_LIKE=\"rhel centos\"\n",
                    10,
                    "Tessaron Camera needs the v4l2loopback driver. Install v4l2loopback (the kernel module and its "
                    "utilities) with your system's package manager, then run the setup again."},
        FailureCase{"PackagesUnavailable",
                    {"apt-fails"},
                    false,
                    false,
                    "",
                    11,
                    "Tessaron could not install v4l2loopback-dkms and v4l2loopback-utils. Check your internet "
                    "connection and package sources, then run the setup again."},
        FailureCase{"SecureBootRefusal",
                    {"module-built",
                     "modprobe-error=modprobe: ERROR: could not insert 'v4l2loopback': Key was rejected by service\n"},
                    false,
                    true,
                    "",
                    30,
                    "Secure Boot refused the v4l2loopback driver because it is not signed with a key this computer "
                    "trusts. Run \"mokutil --import /var/lib/dkms/mok.pub\" as administrator, restart, choose \"Enroll "
                    "MOK\" on the blue screen, then run the setup again."},
        FailureCase{"SecureBootOnWithOtherMessage",
                    {"module-built",
                     "modprobe-error=modprobe: ERROR: could not insert 'v4l2loopback': Operation not permitted\n",
                     "sb-state=SecureBoot enabled\n"},
                    false,
                    true,
                    "",
                    30,
                    "Secure Boot refused the v4l2loopback driver because it is not signed with a key this computer "
                    "trusts. Run \"mokutil --import /var/lib/dkms/mok.pub\" as administrator, restart, choose \"Enroll "
                    "MOK\" on the blue screen, then run the setup again."},
        FailureCase{"DriverDoesNotLoad",
                    {"module-built",
                     "modprobe-error=modprobe: ERROR: could not insert 'v4l2loopback': Invalid argument\nmore\n"},
                    false,
                    true,
                    "",
                    31,
                    "Tessaron could not load the v4l2loopback driver: modprobe: ERROR: could not insert "
                    "'v4l2loopback': Invalid argument"},
        FailureCase{"LoadedDriverCannotAdd",
                    {"module-built", "ctl-old"},
                    true,
                    true,
                    "",
                    32,
                    "The v4l2loopback driver is in use by another program and cannot add a device while it runs. "
                    "Restart the computer to finish setting up Tessaron Camera."},
        FailureCase{"DeviceNeverAppears",
                    {"module-built", "no-device"},
                    false,
                    true,
                    "",
                    40,
                    "The v4l2loopback driver is loaded, but the Tessaron Camera device did not appear. Restart the "
                    "computer, then open Tessaron again."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupHelperTest, DriverNotBuiltNamesTheKernelHeaders) {
  // The installation itself succeeds, but module-built is never created. The helper must therefore
  // check the driver again after installing instead of relying on apt-get's status.
  state("dkms-fails");
  auto r = run();
  EXPECT_EQ(r.exitCode, 12);
  // The expected text names the kernel this machine really runs, because uname is not among the
  // fakes. The trailing newline is cut off so that the release fits into the sentence.
  const std::string release = [] {
    auto u = await(runProcess({"/usr/bin/uname", "-r"}));
    return u.standardOutput.substr(0, u.standardOutput.find('\n'));
  }();
  EXPECT_EQ(r.standardError,
            "The v4l2loopback driver was installed but not built for the running kernel. Install the "
            "headers for your kernel (linux-headers-" +
                release + "), then run the setup again.\n");
}

TEST_F(SetupHelperTest, ArgumentsAreRefused) {
  auto r = run({"PATH=/usr/bin"}, {"--root", "/tmp"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.standardError, "setup-virtual-camera takes no arguments.\n");
  // An empty log shows that the refusal came before any of the fake programs was called.
  EXPECT_EQ(log_, "");
}

TEST_F(SetupHelperTest, WithoutAdministratorRightsNothingHappens) {
  // Does not use run(), which starts the helper as root. setpriv switches to an unprivileged user
  // and group first, so the helper has to stop at its check of the user.
  auto r = await(
      runProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", TESSARON_SETUP_HELPER}));
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.standardError,
            "Tessaron Camera setup needs administrator rights. Start it from Tessaron's settings, which asks for your "
            "password.\n");
}

TEST_F(SetupHelperTest, EnvironmentIsNotTrusted) {
  // A hostile PATH full of look-alikes, a strange IFS and shell start-up files change nothing.
  for (const char* name : {"apt-get", "modprobe", "modinfo", "cat", "grep", "mktemp", "mv", "id", "uname", "sleep"}) {
    // Each look-alike leaves a trace in evil-ran and reports success, so using one would go
    // unnoticed in the exit code but not in the file.
    fake(std::string("evil/") + name, "echo EVIL >> S/evil-ran\nexit 0\n");
  }
  write("evil/env.sh", "echo EVIL >> " + s_ + "/evil-ran\n");
  // A shell may read ENV or BASH_ENV at start-up, and an IFS of "/" would split paths wherever a
  // variable is not quoted. The full success message shows that the helper still found the proper
  // tools and did all its work.
  auto r = run({"PATH=" + s_ + "/evil", "IFS=/", "ENV=" + s_ + "/evil/env.sh", "BASH_ENV=" + s_ + "/evil/env.sh",
                "CDPATH=" + s_ + "/evil"});
  EXPECT_EQ(r.exitCode, 0) << r.standardError;
  EXPECT_EQ(r.standardOutput, std::string("Tessaron Camera is ready on /dev/video0.") + kReadySentence);
  EXPECT_FALSE(exists(s_ + "/evil-ran"));
}

}  // namespace
