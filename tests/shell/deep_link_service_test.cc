/*
 * Checks how DeepLinkService picks a link from the program's arguments, passes delivered links to
 * its listeners and receives links from another start through a socket. Each test gets a temporary
 * directory with a socket path inside it. The receiving service needs its loop turned during a
 * hand-off, so the sending call runs on a second thread while the test's thread runs the loop.
 */
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "tessaron/platform/deep_link_service.h"
#include "tessaron/testing/async_test.h"

namespace tessaron {
namespace {

constexpr const char* kLink = "tessaron://connect?host=10.0.0.2&port=8090&token=abcdefghijkl&transport=wifi";

class DeepLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    char* dir = g_dir_make_tmp("tessaron-links-XXXXXX", nullptr);
    directory_ = dir;
    g_free(dir);
    // The "tessaron" directory is not created here: listenForHandOffs has to make it, with access
    // for the owner only, as the last test checks.
    socketPath_ = directory_ + "/tessaron/links";
  }
  void TearDown() override {
    // Goes from the inside out, because g_rmdir removes only empty directories. Paths that a test
    // never created just fail to be removed.
    g_unlink(socketPath_.c_str());
    g_rmdir((directory_ + "/tessaron").c_str());
    g_rmdir(directory_.c_str());
  }
  // Hands a link over from another thread while this one turns the loop.
  bool handOffFromAnotherThread(const std::string& link) {
    // The lambda refers to link, which stays valid because get() below waits for the thread before
    // this method returns.
    auto result = std::async(std::launch::async, [&] { return DeepLinkService::handOff(link, socketPath_); });
    EXPECT_TRUE(testing::runUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                  std::chrono::seconds(10)));
    return result.get();
  }

  std::string directory_;
  std::string socketPath_;
};

TEST_F(DeepLinks, TheFirstTessaronArgumentOpenedTheProgram) {
  DeepLinkService service;
  EXPECT_FALSE(testing::await(service.getInitialLink()).has_value());
  service.setArguments({"--verbose", "https://example.org", kLink, "tessaron://connect?other"});
  EXPECT_EQ(testing::await(service.getInitialLink()), std::optional<std::string>(kLink));
  // The new list replaces the old one. "tessaronx:" merely begins like the scheme and must not
  // match.
  service.setArguments({"tessaronx://connect", "plain"});
  EXPECT_FALSE(testing::await(service.getInitialLink()).has_value());
}

TEST_F(DeepLinks, DeliveredLinksReachActiveListenersOnly) {
  DeepLinkService service;
  std::vector<std::string> first, second;
  auto a = service.listen([&](const std::string& link) { first.push_back(link); });
  auto b = service.listen([&](const std::string& link) { second.push_back(link); });
  service.deliver("tessaron://one");
  EXPECT_TRUE(first.empty());  // on the next turn of the loop, never inside deliver
  testing::runUntil([&] { return !first.empty(); });
  // Cancelled after the first link has arrived, so the second list keeps exactly that one.
  b.cancel();
  service.deliver("tessaron://two");
  testing::runUntil([&] { return first.size() == 2; });
  EXPECT_EQ(first, (std::vector<std::string>{"tessaron://one", "tessaron://two"}));
  EXPECT_EQ(second, (std::vector<std::string>{"tessaron://one"}));
}

TEST_F(DeepLinks, ALaterStartHandsItsLinkToTheRunningInstance) {
  DeepLinkService running;
  ASSERT_TRUE(running.listenForHandOffs(socketPath_));
  std::vector<std::string> received;
  auto subscription = running.listen([&](const std::string& link) { received.push_back(link); });
  EXPECT_TRUE(handOffFromAnotherThread(kLink));
  testing::runUntil([&] { return !received.empty(); });
  EXPECT_EQ(received, (std::vector<std::string>{kLink}));
  // Not a tessaron: link: refused, nothing delivered.
  EXPECT_FALSE(handOffFromAnotherThread("https://example.org/"));
  testing::runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(received.size(), 1u);
}

TEST_F(DeepLinks, OnlyOneInstanceListensAndALeftoverSocketIsReplaced) {
  {
    DeepLinkService first;
    ASSERT_TRUE(first.listenForHandOffs(socketPath_));
    DeepLinkService second;
    EXPECT_FALSE(second.listenForHandOffs(socketPath_));
    EXPECT_FALSE(second.isListening());
  }
  // The block above has destroyed the listening service, so the hand-off reports failure.
  EXPECT_FALSE(DeepLinkService::handOff(kLink, socketPath_));  // nobody there
  // A socket file left behind by a crash does not block the next instance.
  ASSERT_TRUE(g_file_set_contents(socketPath_.c_str(), "", 0, nullptr));
  DeepLinkService next;
  EXPECT_TRUE(next.listenForHandOffs(socketPath_));
  GStatBuf info;
  ASSERT_EQ(g_stat((directory_ + "/tessaron").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace tessaron
