/*
 * Drives a Router through start, go, push, pop and dispose, and checks its stack, its
 * notifications and the lifetime of its pages. The fixture's builders return pages whose
 * destructors append their names to one shared list, so the tests can see which pages went and in
 * which order. A replaced page goes in two steps, unmounted at once and destroyed on a later turn
 * of the loop, so a test has to run the loop before it expects a name in the list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaron/platform/errors.h"
#include "tessaron/platform/router.h"
#include "tessaron/testing/async_test.h"

namespace tessaron {
namespace {

// A page that records what it was built from and when it goes.
struct RecordingPage : RoutePage {
  // Inside the initialisers the parameters hide the members of the same name, so name is moved
  // from the argument into the field.
  RecordingPage(std::string name, std::vector<std::string>* destroyed) : name(std::move(name)), destroyed(destroyed) {}
  ~RecordingPage() override { destroyed->push_back(name); }
  std::string name;
  std::vector<std::string>* destroyed;
};

class RouterTest : public ::testing::Test {
 protected:
  // The name is captured by value, because the router keeps the builder after this call has
  // returned.
  RouteBuilder page(std::string name) {
    return [this, name](const RouteState&) { return std::make_unique<RecordingPage>(name, &destroyed); };
  }
  std::unique_ptr<Router> makeRouter() {
    return std::make_unique<Router>(std::vector<Route>{{"/splash", page("splash")},
                                                       {"/", page("home")},
                                                       {"/camera", page("camera")},
                                                       {"/camera/wifi", page("sender")}},
                                    "/splash", [this](const RouteState& state) {
                                      // The path becomes part of the name, so a test can tell
                                      // which location was not found.
                                      return std::make_unique<RecordingPage>("error:" + state.path, &destroyed);
                                    });
  }
  // The unchecked cast holds because every builder in these tests makes a RecordingPage. The page
  // must not be null.
  static std::string nameOf(const RoutePage* page) { return static_cast<const RecordingPage*>(page)->name; }

  std::vector<std::string> destroyed;
};

TEST_F(RouterTest, StartsAtTheInitialLocationOnce) {
  auto router = makeRouter();
  EXPECT_EQ(router->currentPage(), nullptr);
  router->start();
  EXPECT_EQ(nameOf(router->currentPage()), "splash");
  EXPECT_EQ(router->location(), "/splash");
  router->push("/camera");
  // A second start must not go back to the initial location.
  router->start();
  EXPECT_EQ(router->location(), "/camera");
}

TEST_F(RouterTest, GoReplacesTheStackPushAddsAndPopReturns) {
  auto router = makeRouter();
  router->start();
  router->go("/");
  EXPECT_EQ(router->depth(), 1u);
  router->push("/camera");
  router->push("/camera/wifi");
  EXPECT_EQ(router->depth(), 3u);
  EXPECT_TRUE(router->canPop());
  router->pop();
  EXPECT_EQ(router->location(), "/camera");
  router->go("/camera/wifi");
  EXPECT_EQ(router->depth(), 1u);
  EXPECT_FALSE(router->canPop());
  router->pop();  // the last page stays
  EXPECT_EQ(router->location(), "/camera/wifi");
}

TEST_F(RouterTest, ReplacedPagesUnmountAtOnceAndAreDestroyedOnTheNextTurn) {
  auto router = makeRouter();
  router->start();
  // The token can still be asked after the page has gone, which a pointer to the page could not.
  LivenessToken splash = router->currentPage()->mounted();
  router->push("/camera");
  EXPECT_TRUE(splash.isAlive());  // covered, still in the stack
  router->go("/");
  EXPECT_FALSE(splash.isAlive());
  EXPECT_TRUE(destroyed.empty());
  testing::runFor(std::chrono::milliseconds(20));
  // Pages are destroyed from the bottom of the stack up; "home" is missing because it is still
  // shown.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"splash", "camera"}));
}

TEST_F(RouterTest, ExtraReachesTheBuilderOncePerNavigation) {
  std::vector<std::any> seen;
  Router router({{"/camera/wifi",
                  [&](const RouteState& state) {
                    seen.push_back(state.extra);
                    return std::make_unique<RecordingPage>("sender", &destroyed);
                  }}},
                "/camera/wifi",
                [&](const RouteState&) { return std::make_unique<RecordingPage>("error", &destroyed); });
  router.start();
  router.go("/camera/wifi", std::string("first"));
  router.push("/camera/wifi", 7);
  // One build for the start, which has no extra, one for go and one for push.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].has_value());
  EXPECT_EQ(std::any_cast<std::string>(seen[1]), "first");
  EXPECT_EQ(std::any_cast<int>(seen[2]), 7);
  EXPECT_EQ(std::any_cast<int>(router.currentPage()->routeState().extra), 7);
}

TEST_F(RouterTest, UnknownLocationGetsTheErrorPageWithItsPath) {
  auto router = makeRouter();
  router->start();
  router->go("/nowhere?x=1");
  EXPECT_EQ(nameOf(router->currentPage()), "error:/nowhere");
  // The location keeps its query, while the path used for matching and for the error page drops
  // it.
  EXPECT_EQ(router->location(), "/nowhere?x=1");
  EXPECT_EQ(router->currentPage()->routeState().path, "/nowhere");
}

TEST_F(RouterTest, LocationsMatchExactly) {
  auto router = makeRouter();
  router->start();
  for (const char* location : {"/camera/", "/Camera", "/camera/wifi/x", "/splash2"}) {
    router->go(location);
    // rfind with position 0 tests whether the name begins with "error:".
    EXPECT_EQ(nameOf(router->currentPage()).rfind("error:", 0), 0u) << location;
  }
}

TEST_F(RouterTest, AFailingBuilderLeavesTheStackAsItWas) {
  Router router({{"/", page("home")},
                 {"/bad", [](const RouteState&) -> std::unique_ptr<RoutePage> { throw TypeError("wrong extra"); }}},
                "/", page("error"));
  router.start();
  EXPECT_THROW(router.go("/bad"), TypeError);
  EXPECT_EQ(nameOf(router.currentPage()), "home");
  // The old page is still mounted, so a navigation that fails retires nothing.
  EXPECT_TRUE(router.currentPage()->isMounted());
}

TEST_F(RouterTest, NotifiesEachNavigationAndIgnoresNavigationAfterDispose) {
  auto router = makeRouter();
  int notifications = 0;
  router->addListener([&] { ++notifications; });
  router->start();
  router->push("/camera");
  router->pop();
  // Start, push and pop count once each.
  EXPECT_EQ(notifications, 3);
  LivenessToken top = router->currentPage()->mounted();
  router->dispose();
  EXPECT_FALSE(top.isAlive());
  EXPECT_EQ(router->currentPage(), nullptr);
  router->go("/");
  EXPECT_EQ(router->currentPage(), nullptr);
}

TEST_F(RouterTest, DestroyingTheRouterDestroysRetiredPagesAtOnce) {
  auto router = makeRouter();
  router->start();
  router->go("/");
  // The loop is not turned between go and reset, so "splash" is still waiting to be destroyed. The
  // current page goes first, then the retired one.
  router.reset();
  EXPECT_EQ(destroyed, (std::vector<std::string>{"home", "splash"}));
  testing::runFor(std::chrono::milliseconds(10));
  // The clean-up that was due on the next turn must not act again once the router is gone.
  EXPECT_EQ(destroyed.size(), 2u);
}

}  // namespace
}  // namespace tessaron
