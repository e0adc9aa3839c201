/*
 * Runs real programs through runProcess and checks what comes back: exit code, both output
 * streams, start errors, environment and cancellation. The child's result arrives through a
 * future, so await drives the main loop while the child runs.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "tessaron/platform/errors.h"
#include "tessaron/platform/process_runner.h"
#include "tessaron/platform/timer.h"
#include "tessaron/testing/async_test.h"

using tessaron::runProcess;
using tessaron::testing::await;

struct ExitCase {
  std::string script;
  int exitCode;
  std::string out;
  std::string err;
};

class ProcessExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProcessExitTest, ReportsExitCodeAndBothOutputs) {
  const auto& c = GetParam();
  auto result = await(runProcess({"/bin/sh", "-c", c.script}));
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(result.standardOutput, c.out);
  EXPECT_EQ(result.standardError, c.err);
}

// Output is compared byte for byte, so a carriage return must survive. 126 is passed on as an
// ordinary exit code. A child killed by a signal reports 128 plus the signal number, as shells do:
// SIGTERM is 15, which gives 143.
INSTANTIATE_TEST_SUITE_P(Cases, ProcessExitTest,
                         ::testing::Values(ExitCase{"echo hello", 0, "hello\n", ""},
                                           ExitCase{"echo oops >&2; exit 3", 3, "", "oops\n"},
                                           ExitCase{"printf 'a\\r\\nb'; exit 126", 126, "a\r\nb", ""},
                                           ExitCase{"kill -TERM $$", 128 + 15, "", ""}));

TEST(ProcessRunnerTest, ArgumentsAreNotInterpretedByAShell) {
  // A shell would have split at the ampersand and expanded the other two arguments; here echo
  // prints them literally.
  auto result = await(runProcess({"/bin/echo", "a & b", "$HOME", "`x`"}));
  EXPECT_EQ(result.standardOutput, "a & b $HOME `x`\n");
}

TEST(ProcessRunnerTest, MissingProgramIsAStartFailureNotAnExitCode) {
  try {
    await(runProcess({"/nonexistent/tessaron-no-such-program"}));
    FAIL() << "expected a start failure";
  } catch (const tessaron::ProcessStartException& e) {
    EXPECT_EQ(e.errorNumber(), ENOENT);
  }
}

TEST(ProcessRunnerTest, EnvironmentIsInherited) {
  g_setenv("TESSARON_TEST_VALUE", "inherited", TRUE);
  auto result = await(runProcess({"/bin/sh", "-c", "printf %s \"$TESSARON_TEST_VALUE\""}));
  EXPECT_EQ(result.standardOutput, "inherited");
}

TEST(ProcessRunnerTest, CancellingEndsTheChild) {
  tessaron::Cancellation cancellation;
  auto future = runProcess({"/bin/sleep", "30"}, cancellation);
  // The lambda holds a copy of the cancellation, and cancelling that copy must reach the one given
  // to runProcess.
  auto stopper = tessaron::Timer::once(std::chrono::milliseconds(50), [cancellation] { cancellation.cancel(); });
  auto start = g_get_monotonic_time();
  EXPECT_THROW(await(future, std::chrono::seconds(10)), tessaron::CancelledException);
  // The limit is 10 seconds in microseconds, well under the 30 the child would sleep, so passing
  // means that the wait did not last until the child's natural end.
  EXPECT_LT(g_get_monotonic_time() - start, 10'000'000);
}
