/*
 * Checks the network isolation that the test helpers provide, with real TCP sockets as probes. One
 * test runs in a private network that has loopback alone; the other joins two namespaces by a veth
 * pair and expects both to be gone once the pair is destroyed. listenOn() and connectTo() act in
 * the namespace the calling thread is in at that moment, so the place of a call decides what it
 * proves.
 */
#include "tessaron/testing/network_namespace.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tessaron::testing {
namespace {

std::string namespaceOfThisThread() {
  char buffer[128] = {};
  // thread-self is used because one thread can be in another network namespace than the rest of
  // the process. readlink adds no closing null, so the returned length marks the end of the text.
  ssize_t n = readlink("/proc/thread-self/ns/net", buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

int connectTo(const std::string& address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  int result = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  // Saved first, because close() may overwrite errno.
  int saved = errno;
  close(fd);
  return result == 0 ? 0 : saved;
}

// Returns the listening socket bound to address on an ephemeral port, and the port.
int listenOn(const std::string& address, uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  // The port is still 0 here, so the kernel picks a free one and getsockname() finds out which.
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  socklen_t length = sizeof(at);
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  *port = ntohs(at.sin_port);
  return fd;
}

TEST(PrivateNetwork, HasOnlyLoopbackAndItIsUp) {
  TESSARON_RUN_IN_PRIVATE_NETWORK();
  ASSERT_TRUE(insidePrivateNetwork());
  struct if_nameindex* names = if_nameindex();
  ASSERT_NE(names, nullptr);
  std::string all;
  // The list ends with an entry whose index is 0. Every name gets a trailing space, so a second
  // interface would break the comparison with "lo ".
  for (struct if_nameindex* i = names; i->if_index != 0; ++i) all += std::string(i->if_name) + " ";
  if_freenameindex(names);
  EXPECT_EQ(all, "lo ");

  uint16_t port = 0;
  int listener = listenOn("127.0.0.1", &port);
  ASSERT_GE(listener, 0);
  // No accept() is needed: the kernel completes the handshake into the backlog, which is enough
  // for connect() to succeed.
  EXPECT_EQ(connectTo("127.0.0.1", port), 0);
  close(listener);
  // Nothing routes outside: a documentation address is unreachable at once.
  EXPECT_EQ(connectTo("192.0.2.1", 9), ENETUNREACH);
}

TEST(VethPair, JoinsTwoNamespacesAndRemovesThem) {
  std::string a;
  std::string b;
  {
    VethPair link;
    a = link.namespaceA();
    b = link.namespaceB();
    EXPECT_NE(link.addressA(), link.addressB());
    EXPECT_NE(runChecked({"ip", "-n", a, "addr", "show", VethPair::kInterfaceA}).find(link.addressA() + "/24"),
              std::string::npos);

    const std::string outside = namespaceOfThisThread();
    uint16_t port = 0;
    int listener = -1;
    {
      ScopedNetworkNamespace in(a);
      EXPECT_NE(namespaceOfThisThread(), outside);
      // A socket stays in the namespace it was created in, so this one keeps listening there after
      // the thread has gone back.
      listener = listenOn(link.addressA(), &port);
    }
    EXPECT_EQ(namespaceOfThisThread(), outside);
    ASSERT_GE(listener, 0);
    {
      ScopedNetworkNamespace in(b);
      EXPECT_EQ(connectTo(link.addressA(), port), 0);
    }
    // From the machine's own namespace the test address does not exist.
    EXPECT_NE(connectTo(link.addressA(), port), 0);
    close(listener);

    auto argv = link.commandIn(VethPair::Side::B, {"ip", "-br", "addr"});
    EXPECT_NE(runChecked(argv).find(link.addressB()), std::string::npos);
  }
  std::string list = runChecked({"ip", "netns", "list"});
  EXPECT_EQ(list.find(a), std::string::npos);
  EXPECT_EQ(list.find(b), std::string::npos);
}

}  // namespace
}  // namespace tessaron::testing
