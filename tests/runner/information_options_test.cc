// --help and --version: the rule that finds them, and the real program answering them with no display.
#include "information_options.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron::runner {
namespace {

// Built by joining adjacent string literals, so TESSARON_VERSION has to be a macro that expands to
// a quoted string. The process test compares the program's whole output with this text, line end
// included.
const std::string kVersionText = "tessaron-desktop (Tessaron) " TESSARON_VERSION "\n";

// An expectedStart of nullopt means that no information option may be found; otherwise it is a
// prefix of the text, so the help cases need not repeat all of it.
struct RuleCase {
  std::vector<const char*> arguments;
  std::optional<std::string> expectedStart;
};

class RequestedInformationTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RequestedInformationTest, FindsTheFirstInformationOptionBeforeTheEndOfOptions) {
  // Copied because the parameter is const and the list needs a terminating null pointer. The
  // program's name is not part of it: the vector starts at the first real argument.
  std::vector<const char*> arguments = GetParam().arguments;
  arguments.push_back(nullptr);
  const auto text = requestedInformation(arguments.data());
  // This must be fatal: the comparison below dereferences expectedStart whenever a text came back.
  ASSERT_EQ(text.has_value(), GetParam().expectedStart.has_value());
  if (text) {
    EXPECT_EQ(text->substr(0, GetParam().expectedStart->size()), *GetParam().expectedStart);
  }
}

// The cases fix the rule. The first information option wins, other arguments before it are passed
// over, "--" ends the search, and near misses such as "--versions", "-help" or "--HELP" do not
// count.
INSTANTIATE_TEST_SUITE_P(Cases, RequestedInformationTest,
                         ::testing::Values(RuleCase{{}, std::nullopt}, RuleCase{{"--version"}, kVersionText},
                                           RuleCase{{"--help"}, "Usage: tessaron-desktop [PAIRING-LINK]\n"},
                                           RuleCase{{"-h"}, "Usage: tessaron-desktop"},
                                           RuleCase{{"tessaron://connect?host=10.0.0.2", "--version"}, kVersionText},
                                           RuleCase{{"--version", "--help"}, kVersionText},
                                           RuleCase{{"--help", "--version"}, "Usage: tessaron-desktop"},
                                           RuleCase{{"--", "--help"}, std::nullopt},
                                           RuleCase{{"--versions", "-help", "--HELP"}, std::nullopt},
                                           RuleCase{{"tessaron://connect?host=10.0.0.2&port=8090"}, std::nullopt}));

// The parameterized suite is registered as Cases/RequestedInformationTest, so this plain TEST may
// share the name without GoogleTest seeing two fixtures in one suite.
TEST(RequestedInformationTest, NoArgumentVectorAsksForNothing) { EXPECT_FALSE(requestedInformation(nullptr)); }

// An exitStatus of -1 covers a program that did not start, one that a signal ended, and one whose
// output could not be read.
struct ProcessOutcome {
  int exitStatus = -1;
  std::string standardOutput;
  std::string standardError;
};

// The real program with no display of any kind in its environment.
ProcessOutcome runWithoutDisplay(const std::vector<std::string>& arguments, const char* standardOutputPath = nullptr) {
  GSubprocessFlags flags = G_SUBPROCESS_FLAGS_STDERR_PIPE;
  // GLib does not allow a stdout file path together with a flag that sends stdout elsewhere, so
  // the pipe is requested only when no path is given.
  if (!standardOutputPath) flags = static_cast<GSubprocessFlags>(flags | G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
    g_subprocess_launcher_unsetenv(launcher, variable);
  }
  if (standardOutputPath) g_subprocess_launcher_set_stdout_file_path(launcher, standardOutputPath);
  // The vector borrows the characters of the strings in arguments, which outlive the spawn call,
  // and it must end with a null pointer.
  std::vector<const char*> argv{TESSARON_DESKTOP_PATH};
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);
  ProcessOutcome outcome;
  if (!process) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return outcome;
  }
  char* out = nullptr;
  char* err = nullptr;
  if (g_subprocess_communicate_utf8(process, nullptr, nullptr, &out, &err, &error)) {
    // The exit status may be asked for only after a normal exit; GLib treats the question as an
    // error for a process ended by a signal.
    outcome.exitStatus = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    // Without a pipe there is no text and out stays null, as in the run that writes to a file.
    outcome.standardOutput = out ? out : "";
    outcome.standardError = err ? err : "";
  } else {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  g_free(out);
  g_free(err);
  g_object_unref(process);
  return outcome;
}

TEST(RunnerInformationProcessTest, VersionPrintsOneLineAndSucceedsWithoutADisplay) {
  const auto outcome = runWithoutDisplay({"--version"});
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.standardOutput, kVersionText);
  EXPECT_EQ(outcome.standardError, "");
}

TEST(RunnerInformationProcessTest, HelpPrintsUsageAndOptionsAndSucceedsWithoutADisplay) {
  const auto outcome = runWithoutDisplay({"--help"});
  EXPECT_EQ(outcome.exitStatus, 0);
  // rfind with start position 0 can match only at the beginning, which makes it a prefix test.
  EXPECT_EQ(outcome.standardOutput.rfind("Usage: tessaron-desktop [PAIRING-LINK]\n", 0), 0u) << outcome.standardOutput;
  EXPECT_NE(outcome.standardOutput.find("--version  show the version and exit\n"), std::string::npos);
  EXPECT_EQ(outcome.standardError, "");
}

// Opening /dev/full works but writing to it fails with ENOSPC, so exit status 1 and the message on
// standard error show that the program checks whether its output was really written.
TEST(RunnerInformationProcessTest, AFullStandardOutputFailsTheCommand) {
  const auto outcome = runWithoutDisplay({"--help"}, "/dev/full");
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.standardError, "tessaron-desktop: cannot write to standard output\n");
}

}  // namespace
}  // namespace tessaron::runner
