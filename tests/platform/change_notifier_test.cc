/*
 * Checks what happens when the listener list changes while a notification is running, and that a
 * token can report the death of the object it came from. The listeners reach the notifier, ids and
 * counters by reference, so they act on the same list that is being walked.
 */
#include <gtest/gtest.h>

#include "tessaron/platform/change_notifier.h"
#include "tessaron/platform/liveness.h"

using tessaron::ChangeNotifier;

TEST(ChangeNotifierTest, ListenersRemovedDuringNotificationAreNotCalled) {
  ChangeNotifier notifier;
  std::vector<std::string> calls;
  ChangeNotifier::ListenerId second = 0;
  notifier.addListener([&] {
    calls.push_back("first");
    // The id is still 0 when this lambda is made; capture by reference lets it see the value
    // assigned below, before the notification.
    notifier.removeListener(second);
  });
  second = notifier.addListener([&] { calls.push_back("second"); });
  notifier.notifyListeners();
  EXPECT_EQ(calls, std::vector<std::string>{"first"});
}

TEST(ChangeNotifierTest, ListenersAddedDuringNotificationStartWithTheNextOne) {
  ChangeNotifier notifier;
  int added = 0;
  bool once = false;
  notifier.addListener([&] {
    // Without the flag the second notification would add another listener.
    if (!once) {
      once = true;
      notifier.addListener([&] { ++added; });
    }
  });
  notifier.notifyListeners();
  EXPECT_EQ(added, 0);
  notifier.notifyListeners();
  EXPECT_EQ(added, 1);
}

TEST(ChangeNotifierTest, ListenerMayRemoveItselfAndSubscriptionsCleanUp) {
  ChangeNotifier notifier;
  int calls = 0;
  ChangeNotifier::ListenerId self = 0;
  self = notifier.addListener([&] {
    ++calls;
    notifier.removeListener(self);
  });
  {
    tessaron::ListenerSubscription subscription(notifier, [&] { calls += 10; });
    notifier.notifyListeners();
  }
  notifier.notifyListeners();
  // The self-removing listener adds 1 and the subscription adds 10 in the first round; by the
  // second both are gone, the subscription through the end of its scope.
  EXPECT_EQ(calls, 11);
  EXPECT_FALSE(notifier.hasListeners());
}

TEST(LivenessTest, TokenOutlivesItsOwnerAndTellsItDied) {
  tessaron::LivenessToken token;
  {
    tessaron::Liveness liveness;
    token = liveness.token();
    EXPECT_TRUE(token.isAlive());
  }
  EXPECT_FALSE(token.isAlive());
}
