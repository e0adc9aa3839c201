/*
 * Checks how futures, coroutines and timers behave when the GLib main loop drives them. A test
 * usually takes a future from a Completer, hands it to one of the small coroutines, completes the
 * Completer and then runs the loop through await or runFor, since waiters go on from there and not
 * from inside the completing call. The logging tests swap GLib's process-wide default log handler
 * for one that counts, and put the earlier one back before the counters are checked.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "tessaron/platform/errors.h"
#include "tessaron/platform/future.h"
#include "tessaron/platform/main_loop.h"
#include "tessaron/platform/timer.h"
#include "tessaron/testing/async_test.h"

using namespace std::chrono_literals;
using tessaron::Completer;
using tessaron::Future;
using tessaron::testing::await;

namespace {

Future<int> addLater(Future<int> input, int amount) {
  int value = co_await input;
  co_return value + amount;
}

// With the gate still closed the caller gets a pending future, and the error is stored in it only
// once the gate opens.
Future<int> failAfterWait(Future<void> gate) {
  co_await gate;
  throw tessaron::SocketException("The receiver did not respond.");
}

Future<int> rethrowThrough(Future<int> inner) {
  int v = co_await inner;
  co_return v;
}

// Coroutine lambdas would keep a pointer to a closure that dies at the end of the statement, so the
// waiters are plain functions that take what they touch by pointer.
Future<void> markStarted(Future<void> gate, bool* started) {
  *started = true;
  co_await gate;
}

Future<void> markResumed(Future<int> input, bool* resumed) {
  co_await input;
  *resumed = true;
}

// The thread id is read after the wait, so it is that of the thread that resumed the coroutine,
// not of its caller.
Future<int> recordThread(Future<int> input, std::thread::id* resumedOn) {
  int v = co_await input;
  *resumedOn = std::this_thread::get_id();
  co_return v;
}

}  // namespace

TEST(FutureTest, StartsAtOnceAndRunsUntilItsFirstWait) {
  bool started = false;
  Completer<void> gate;
  auto future = markStarted(gate.future(), &started);
  EXPECT_TRUE(started);
  EXPECT_FALSE(future.isDone());
  gate.complete();
  await(future);
  EXPECT_TRUE(future.isDone());
}

TEST(FutureTest, ManyWaitersGetTheSameValue) {
  Completer<int> completer;
  std::vector<Future<int>> waiters;
  for (int i = 0; i < 5; ++i) waiters.push_back(addLater(completer.future(), i));
  completer.complete(10);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(await(waiters[i]), 10 + i);
}

TEST(FutureTest, ExceptionsPassThroughWaitsWithTheirType) {
  Completer<void> gate;
  // The error crosses two coroutines: failAfterWait throws it, and rethrowThrough, which has no
  // handler, passes it on.
  auto outer = rethrowThrough(failAfterWait(gate.future()));
  gate.complete();
  try {
    await(outer);
    FAIL() << "expected an exception";
  } catch (const tessaron::SocketException& e) {
    EXPECT_STREQ(e.what(), "The receiver did not respond.");
  }
}

TEST(FutureTest, CompletingDoesNotResumeWaitersInsideTheCompleter) {
  Completer<int> completer;
  bool resumed = false;
  auto waiter = markResumed(completer.future(), &resumed);
  completer.complete(1);
  // No loop has run since complete(), so the waiter is still suspended; the await below runs the
  // loop and lets it finish.
  EXPECT_FALSE(resumed);
  await(waiter);
  EXPECT_TRUE(resumed);
}

TEST(FutureTest, CompletionFromAnotherThreadResumesOnTheMainThread) {
  Completer<int> completer;
  std::thread::id resumedOn;
  auto waiter = recordThread(completer.future(), &resumedOn);
  // The worker holds its own copy of the completer and is joined before await runs the loop. The
  // value is therefore set on the other thread, while the resumption is left for the main one.
  std::thread worker([completer]() mutable { completer.complete(7); });
  worker.join();
  EXPECT_EQ(await(waiter), 7);
  EXPECT_EQ(resumedOn, std::this_thread::get_id());
  EXPECT_TRUE(tessaron::isMainThread());
}

TEST(FutureTest, SecondCompletionIsIgnored) {
  Completer<int> completer;
  completer.complete(1);
  // The first result stands: neither a later value nor a later error replaces it.
  completer.complete(2);
  completer.completeError(std::runtime_error("late"));
  EXPECT_EQ(await(completer.future()), 1);
}

TEST(FutureTest, AnUnawaitedErrorIsLogged) {
  struct Captured {
    int warnings = 0;
    std::string text;
  } captured;
  // The handler serves the whole process and holds a pointer to a local, so it has to be taken out
  // again before this test returns.
  auto previous = g_log_set_default_handler(
      [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
        auto* c = static_cast<Captured*>(data);
        if ((level & G_LOG_LEVEL_WARNING) && domain && std::string(domain) == "Tessaron") {
          ++c->warnings;
          c->text = message;
        }
      },
      &captured);
  {
    // The only future is dropped while the gate is still closed. The coroutine goes on without it,
    // and its failure after gate.complete() finds nobody to take it; runFor gives the loop time to
    // resume it and log.
    Completer<void> gate;
    { auto dropped = failAfterWait(gate.future()); }
    gate.complete();
    tessaron::testing::runFor(50ms);
  }
  g_log_set_default_handler(previous, nullptr);
  EXPECT_EQ(captured.warnings, 1);
  EXPECT_NE(captured.text.find("The receiver did not respond."), std::string::npos);
}

TEST(FutureTest, AnIgnoredFailureGoesToTheDebugLogOnly) {
  struct Captured {
    int warnings = 0;
    int debugs = 0;
    std::string text;
  } captured;
  auto previous = g_log_set_default_handler(
      [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
        auto* c = static_cast<Captured*>(data);
        if (!domain || std::string(domain) != "Tessaron") return;
        // Log levels are bit flags that can arrive combined with others, such as the fatal flag,
        // hence a mask and not a comparison.
        if (level & G_LOG_LEVEL_WARNING) ++c->warnings;
        if (level & G_LOG_LEVEL_DEBUG) {
          ++c->debugs;
          c->text = message;
        }
      },
      &captured);
  {
    Completer<void> gate;
    // Dropped before it fails: the failure arrives later, with nobody holding the future.
    failAfterWait(gate.future()).ignore();
    gate.complete();
    tessaron::testing::runFor(50ms);
  }
  g_log_set_default_handler(previous, nullptr);
  EXPECT_EQ(captured.warnings, 0);
  EXPECT_EQ(captured.debugs, 1);
  EXPECT_NE(captured.text.find("The receiver did not respond."), std::string::npos);
}

TEST(FutureTest, AnAwaitedErrorIsNotLogged) {
  int warnings = 0;
  // This handler counts warnings from every log domain, which is stricter than the filter on one
  // domain in the two tests above.
  auto previous = g_log_set_default_handler(
      [](const gchar*, GLogLevelFlags level, const gchar*, gpointer data) {
        if (level & G_LOG_LEVEL_WARNING) ++*static_cast<int*>(data);
      },
      &warnings);
  {
    auto f = Future<int>::failed(tessaron::FormatException("bad"));
    EXPECT_THROW(await(f), tessaron::FormatException);
  }
  g_log_set_default_handler(previous, nullptr);
  EXPECT_EQ(warnings, 0);
}

TEST(TimerTest, DelayWaitsAtLeastItsDuration) {
  auto start = g_get_monotonic_time();
  await(tessaron::delay(30ms));
  // g_get_monotonic_time counts in microseconds, so 30 ms is 30000.
  EXPECT_GE(g_get_monotonic_time() - start, 30000);
}

TEST(TimerTest, CancelledTimerDoesNotFireAndPeriodicRepeats) {
  int once = 0, repeated = 0;
  auto oneShot = tessaron::Timer::once(10ms, [&] { ++once; });
  oneShot.cancel();
  // The timer is declared before it is assigned because its own callback captures it by reference,
  // to cancel it on the third tick. In 80 ms a 5 ms timer could tick about 16 times, so a count of
  // exactly 3 shows that cancelling from inside the callback takes effect.
  tessaron::Timer periodic;
  periodic = tessaron::Timer::periodic(5ms, [&] {
    if (++repeated == 3) periodic.cancel();
  });
  tessaron::testing::runFor(80ms);
  EXPECT_EQ(once, 0);
  EXPECT_EQ(repeated, 3);
  EXPECT_FALSE(periodic.isActive());
}
