/*
 * Checks a signaling service that can host a WebSocket endpoint for a single camera or join such
 * an endpoint as the client. The endpoint tests follow one path: enter a private network, host
 * with a recorder's callbacks, connect a client, then wait on a condition until the recorder or
 * the client's inbox shows the effect. Hosting must come before a client connects, since it sets
 * the address, the port and the token that opens the endpoint. Address choice and frame decoding
 * are mostly checked without a network, by injected interface lists and plain strings. The join
 * tests run both roles as two service objects in one process.
 */
#include "data/services/local_signaling_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "soup_clients.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/gio_async.h"
#include "tessaron/platform/timer.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"

namespace tessaron {

// Gives the tests a view of the service's inner state, which its callbacks do not show: whether it
// holds a socket, a server or an unused token. It stands outside the unnamed namespace because a
// class inside one would be a distinct type that the service's header could not name as a friend.
class LocalSignalingServiceTestAccess {
 public:
  static std::string localIPv4(const LocalSignalingService& service) { return service.localIPv4(); }
  static bool is172(std::string_view address) { return LocalSignalingService::is172(address); }
  static bool hasSocket(const LocalSignalingService& service) { return static_cast<bool>(service.socket_); }
  static bool hasServer(const LocalSignalingService& service) { return static_cast<bool>(service.server_); }
  static bool hasToken(const LocalSignalingService& service) { return service.token_.has_value(); }
};

namespace {

using Access = LocalSignalingServiceTestAccess;
using nlohmann::json;
using testing::await;
using testing::ClientResult;
using testing::connectClient;
using testing::HttpResult;
using testing::plainGet;
using testing::runFor;
using testing::runUntil;
using namespace std::chrono_literals;

// The endpoint binds to the chosen local address, never to loopback, so each endpoint test runs in a
// private network namespace whose loopback also carries this address.
constexpr const char* kLanAddress = "10.213.250.1";
// Twenty-four characters long. The refusal cases cut it at positions 5 and 12 to build near
// misses, so a replacement must be longer than 12 characters and must not begin with "wrong".
const std::string kToken = "Qm9vdGhlX2Jvb3RoZXItMTIz";

// A macro rather than a function because ASSERT_NO_THROW returns from the function it stands in:
// when the address cannot be added, the test body itself ends. It must run before a service hosts,
// as the endpoint binds to the address added here.
#define ENTER_PRIVATE_LAN()          \
  TESSARON_RUN_IN_PRIVATE_NETWORK(); \
  ASSERT_NO_THROW(testing::runChecked({"ip", "addr", "add", std::string(kLanAddress) + "/32", "dev", "lo"}))

// What a client socket receives.
struct Inbox {
  // Text frames in order of arrival. Binary frames leave no trace here.
  std::vector<std::string> texts;
  bool closed = false;

  // Both handlers get a plain pointer to this inbox, so it must stay at the same address while the
  // socket can still emit signals. The unary plus turns each lambda without captures into a
  // function pointer, which the G_CALLBACK cast requires.
  void watch(SoupWebsocketConnection* socket) {
    g_signal_connect(socket, "message",
                     G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* payload, gpointer self) {
                       // The payload carries its own length, and the string is built from that
                       // length rather than by looking for a terminating zero.
                       gsize size = 0;
                       const auto* data = static_cast<const char*>(g_bytes_get_data(payload, &size));
                       if (type == SOUP_WEBSOCKET_DATA_TEXT) static_cast<Inbox*>(self)->texts.emplace_back(data, size);
                     }),
                     this);
    g_signal_connect(
        socket, "closed",
        G_CALLBACK(+[](SoupWebsocketConnection*, gpointer self) { static_cast<Inbox*>(self)->closed = true; }), this);
  }
};

// What the service reports through its callbacks.
struct Recorder {
  // Counters rather than flags, so that a callback which fires twice is told apart from one that
  // fires once.
  int peerConnected = 0;
  int disconnected = 0;
  std::vector<json> messages;

  LocalSignalingService::Callback onDisconnected() {
    return [this] { ++disconnected; };
  }
  LocalSignalingService::Callback onPeerConnected() {
    return [this] { ++peerConnected; };
  }
  // Answers with a future that is already complete, so the service sees the message as handled at
  // once. The test of overlapping handlers needs a slow one and passes its own instead.
  LocalSignalingService::MessageHandler onMessage() {
    return [this](json message) {
      messages.push_back(std::move(message));
      return Future<void>::value();
    };
  }
};

std::string wsUri(const std::string& pathAndQuery, int port = LocalSignalingService::kDefaultPort) {
  return "ws://" + std::string(kLanAddress) + ":" + std::to_string(port) + pathAndQuery;
}

// Lists the test address under the name "lo". Hosting is expected to succeed with this list, so an
// address must be judged by its digits and not by the name of its interface.
NetworkInterfaceLister lanOnly() {
  return [] { return std::vector<NetworkInterfaceInfo>{{"lo", {kLanAddress}}}; };
}

// Waits for hosting to finish and lets its exception through, which the tests for a missing
// address and a taken port rely on. The quality "1080p30" given here comes back in the pairing.
PairingInfo hostFor(LocalSignalingService& service, Recorder& recorder, const std::string& token = kToken) {
  return await(service.host(recorder.onDisconnected(), recorder.onPeerConnected(), recorder.onMessage(), "1080p30",
                            token, LinkTransport::wifi));
}

// ---- address choice ----

struct AddressCase {
  const char* name;
  std::vector<NetworkInterfaceInfo> interfaces;
  std::string chosen;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.name; }

class AddressChoiceTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressChoiceTest, ChoosesTheAddress) {
  const auto interfaces = GetParam().interfaces;
  // The lister captures a copy of the list and nothing is hosted, so the choice depends on the
  // case alone and not on the machine's real interfaces.
  LocalSignalingService service(LocalSignalingService::kDefaultPort, [interfaces] { return interfaces; });
  EXPECT_EQ(Access::localIPv4(service), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, AddressChoiceTest,
    ::testing::Values(
        AddressCase{"range_172_16_after_172_15", {{"eth0", {"172.15.0.2"}}, {"wlan0", {"172.16.0.2"}}}, "172.16.0.2"},
        AddressCase{"carrier_grade_only_in_second_pass", {{"tun0", {"100.64.0.1"}}}, "100.64.0.1"},
        AddressCase{"first_match_in_listing_order", {{"eth0", {"10.0.0.5"}}, {"wlan0", {"192.168.1.5"}}}, "10.0.0.5"},
        AddressCase{"private_beats_earlier_public",
                    {{"eth0", {"100.64.0.1", "8.8.8.8"}}, {"wlan0", {"192.168.0.7"}}},
                    "192.168.0.7"},
        AddressCase{"addresses_within_one_interface", {{"eth0", {"100.64.0.1", "172.31.9.9"}}}, "172.31.9.9"},
        AddressCase{"loopback_skipped_in_both_passes", {{"lo", {"127.0.0.1"}}, {"tun0", {"100.64.0.9"}}}, "100.64.0.9"},
        AddressCase{"range_172_32_is_not_private", {{"a", {"172.32.0.1"}}, {"b", {"172.20.0.1"}}}, "172.20.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three ways to end up with nothing: no interfaces, loopback alone, and an interface that has no
// address.
TEST(AddressChoiceTest, NoUsableAddressFails) {
  for (const auto& interfaces :
       {std::vector<NetworkInterfaceInfo>{}, std::vector<NetworkInterfaceInfo>{{"lo", {"127.0.0.1"}}},
        std::vector<NetworkInterfaceInfo>{{"eth0", {}}}}) {
    LocalSignalingService service(LocalSignalingService::kDefaultPort, [interfaces] { return interfaces; });
    // Caught by hand instead of with EXPECT_THROW because the message is compared as well; the
    // explicit failure covers the case where nothing is thrown.
    try {
      Access::localIPv4(service);
      ADD_FAILURE() << "an address was chosen";
    } catch (const SocketException& error) {
      EXPECT_EQ(error.message(), "No local network connection was found.");
    }
  }
}

// The failure has to surface through the future that host returns, and no server may be left
// behind by the half-done attempt.
TEST(AddressChoiceTest, HostFailsWithoutAnAddress) {
  LocalSignalingService service(LocalSignalingService::kDefaultPort,
                                [] { return std::vector<NetworkInterfaceInfo>{}; });
  Recorder recorder;
  EXPECT_THROW(hostFor(service, recorder), SocketException);
  EXPECT_FALSE(Access::hasServer(service));
}

TEST(AddressChoiceTest, Is172) {
  const std::pair<const char*, bool> cases[] = {
      {"172.16.0.1", true}, {"172.31.255.255", true}, {"172.15.0.1", false}, {"172.32.0.1", false},
      {"172.20", true},     {"172", false},           {"172.", false},       {"172.x.0.1", false},
      {"10.16.0.1", false}, {"1172.16.0.1", false},   {"172.016.0.1", true}, {"172.16x.0.1", false},
      {"", false}};
  for (const auto& [address, expected] : cases) EXPECT_EQ(Access::is172(address), expected) << address;
}

// Runs against the real interfaces of the machine, so it also passes where none are listed.
// Searching backwards from position 0 can match at the start alone, which makes a result of 0 mean
// that the address has that prefix.
TEST(AddressChoiceTest, SystemListLeavesOutLoopbackAndLinkLocal) {
  for (const auto& networkInterface : listSystemNetworkInterfaces()) {
    for (const auto& address : networkInterface.ipv4Addresses) {
      EXPECT_NE(address.rfind("127.", 0), 0u) << address;
      EXPECT_NE(address.rfind("169.254.", 0), 0u) << address;
    }
  }
}

// ---- frame decoding ----

TEST(SignalingFrameTest, OnlyObjectsDecode) {
  // The limit of 1000 is far above the length of these frames, so their content alone decides.
  EXPECT_EQ(decodeSignalingFrame(R"({"type":"offer","sdp":"v=0"})", 1000), (json{{"type", "offer"}, {"sdp", "v=0"}}));
  EXPECT_EQ(decodeSignalingFrame("{}", 1000), json::object());
  // Covers text that is not JSON, JSON that is not an object, a cut-off object, two objects in one
  // frame and a byte that is not valid UTF-8. Each must give an empty result, not an exception,
  // because such text can come straight from the other side.
  for (const char* junk : {"", "not json", "[1,2]", "42", "\"text\"", "null", "{\"a\":", "{} {}", "{\"a\":\"\xff\"}"}) {
    EXPECT_FALSE(decodeSignalingFrame(junk, 1000).has_value()) << junk;
  }
  // Well-formed, but 20 characters long against a limit of 10, so size alone is what refuses it.
  EXPECT_FALSE(decodeSignalingFrame(R"({"sdp":"0123456789"})", 10).has_value());
}

// ---- the endpoint ----

TEST(SignalingEndpointTest, HostAnnouncesTheLocalAddressAndBindsOnlyThere) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService service;  // the system's own interface list and port 8090
  Recorder recorder;
  const PairingInfo pairing = hostFor(service, recorder);
  // Compares the whole pairing: the address found on the system, the default port, and the token,
  // transport and quality exactly as they were passed to host.
  EXPECT_EQ(pairing, (PairingInfo{kLanAddress, 8090, kToken, LinkTransport::wifi, "1080p30"}));

  // Nothing listens on the other addresses of the machine.
  const HttpResult onLoopback = await(plainGet("http://127.0.0.1:8090/ws", {{"X-Tessaron-Token", kToken}}));
  // Status 0 means that no HTTP response came at all. A server that listened here and refused the
  // request would have given 401.
  EXPECT_EQ(onLoopback.status, 0u);
  EXPECT_FALSE(onLoopback.error.empty());

  const ClientResult client = await(connectClient(pairing.websocketUri(), {{"X-Tessaron-Token", kToken}}));
  ASSERT_TRUE(client.socket) << client.error;
  // The client can see the handshake succeed before the service has run its callback, hence a wait
  // instead of a direct comparison.
  EXPECT_TRUE(runUntil([&] { return recorder.peerConnected == 1; }));
  EXPECT_TRUE(Access::hasSocket(service));
  // Attaching a camera uses the token up; later tests depend on this when they expect the same
  // token to be refused.
  EXPECT_FALSE(Access::hasToken(service));
}

TEST(SignalingEndpointTest, TheAddressLeavingTheComputerClosesTheEndpointAndTellsOnce) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService service;  // the system's own interface list
  Recorder recorder;
  int lost = 0;
  // Set before hosting, so that a loss cannot be reported before the counter is in place.
  service.onEndpointLost = [&] { ++lost; };
  const PairingInfo pairing = hostFor(service, recorder);
  testing::runChecked({"ip", "addr", "del", std::string(kLanAddress) + "/32", "dev", "lo"});
  const gint64 removedAt = g_get_monotonic_time();
  // The service notices by checking from time to time, so the wait is far more generous than one
  // check should need.
  ASSERT_TRUE(runUntil([&] { return lost == 1; }, std::chrono::seconds(10)));
  std::printf("endpoint loss noticed %.0f ms after the address was removed\n",
              (g_get_monotonic_time() - removedAt) / 1000.0);
  // Three more check intervals pass here. If the service reported the loss on each check, the
  // count would rise above 1.
  runFor(LocalSignalingService::kAddressCheckInterval * 3);
  EXPECT_EQ(lost, 1);
  // Losing the endpoint is reported through its own callback. No camera was attached, so the
  // disconnect callback has to stay silent.
  EXPECT_EQ(recorder.disconnected, 0);

  // The address coming back does not reopen the endpoint of the old pairing.
  testing::runChecked({"ip", "addr", "add", std::string(kLanAddress) + "/32", "dev", "lo"});
  const ClientResult client = await(connectClient(pairing.websocketUri(), {{"X-Tessaron-Token", kToken}}));
  EXPECT_FALSE(client.socket);
}

// Both services choose the same address and port. The first has to stay alive during the second
// attempt, since it is what occupies the port.
TEST(SignalingEndpointTest, HostFailsWhenThePortIsTaken) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService first(8090, lanOnly());
  LocalSignalingService second(8090, lanOnly());
  Recorder recorder;
  hostFor(first, recorder);
  EXPECT_THROW(hostFor(second, recorder), SocketException);
}

// The query parameter counts when the header is absent. The refusal cases show the other half of
// the rule: a header that is present decides, even if it is empty.
TEST(SignalingEndpointTest, QueryTokenWithoutHeaderIsAccepted) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService service(8090, lanOnly());
  Recorder recorder;
  hostFor(service, recorder);
  const ClientResult client = await(connectClient(wsUri("/ws?token=" + kToken), {}));
  ASSERT_TRUE(client.socket) << client.error;
  EXPECT_TRUE(runUntil([&] { return recorder.peerConnected == 1; }));
}

// A request that must be refused while the endpoint is open and its token still unused.
struct RefusalCase {
  const char* name;
  std::string pathAndQuery;
  std::map<std::string, std::string> headers;
  bool upgrade;  // a WebSocket handshake, or a plain GET
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class SignalingRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// A refusal must leave no trace: status 401, no body, no callback and no socket. The final
// connection with the right token proves that the refused requests neither spent the token nor
// kept the single slot occupied.
TEST_P(SignalingRefusalTest, RefusedWith401AndEmptyBodyWithoutUsingTheToken) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService service(8090, lanOnly());
  Recorder recorder;
  hostFor(service, recorder);
  const auto& param = GetParam();
  // Cases without an upgrade go straight to the plain request below, which is then the request
  // under test and not just a way to see the body.
  if (param.upgrade) {
    const ClientResult refused = await(connectClient(wsUri(param.pathAndQuery), param.headers));
    EXPECT_FALSE(refused.socket);
    EXPECT_EQ(refused.status, SOUP_STATUS_UNAUTHORIZED);
  }
  // The same request as plain HTTP shows the refusal's body.
  const HttpResult plain =
      await(plainGet("http://" + std::string(kLanAddress) + ":8090" + param.pathAndQuery, param.headers));
  EXPECT_EQ(plain.status, SOUP_STATUS_UNAUTHORIZED);
  EXPECT_EQ(plain.body, "");
  EXPECT_EQ(recorder.peerConnected, 0);
  EXPECT_FALSE(Access::hasSocket(service));

  // The endpoint still takes the camera afterwards.
  const ClientResult camera = await(connectClient(wsUri("/ws?token=" + kToken), {{"X-Tessaron-Token", kToken}}));
  EXPECT_TRUE(camera.socket) << camera.error;
}

// The wrong token has the same length as the right one and differs in its first five characters;
// the prefix is its first 12 characters, so a partial match must not be enough. An Origin header
// leads to refusal even with the right token, and so does a path that merely begins with /ws. The
// last case has everything right except that it does not ask for an upgrade.
INSTANTIATE_TEST_SUITE_P(
    Requests, SignalingRefusalTest,
    ::testing::Values(
        RefusalCase{"no_token", "/ws", {}, true},
        RefusalCase{"wrong_token", "/ws?token=wrong" + kToken.substr(5), {}, true},
        RefusalCase{"prefix_of_token", "/ws?token=" + kToken.substr(0, 12), {}, true},
        RefusalCase{"header_wins_over_query", "/ws?token=" + kToken, {{"X-Tessaron-Token", "nope"}}, true},
        RefusalCase{"empty_header_wins_over_query", "/ws?token=" + kToken, {{"X-Tessaron-Token", ""}}, true},
        RefusalCase{"browser_origin",
                    "/ws?token=" + kToken,
                    {{"X-Tessaron-Token", kToken}, {"Origin", "http://example.test"}},
                    true},
        RefusalCase{"other_path", "/other?token=" + kToken, {{"X-Tessaron-Token", kToken}}, true},
        RefusalCase{"path_below_ws", "/ws/more?token=" + kToken, {{"X-Tessaron-Token", kToken}}, true},
        RefusalCase{"root_path", "/?token=" + kToken, {{"X-Tessaron-Token", kToken}}, true},
        RefusalCase{"plain_get_with_token", "/ws?token=" + kToken, {{"X-Tessaron-Token", kToken}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the first camera has used the token, the second is refused like any request without a valid
// one. The messages that follow in both directions show that the refusal did not disturb the
// attached socket.
TEST(SignalingEndpointTest, SecondCameraRefusedWhileTheFirstKeepsWorking) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService service(8090, lanOnly());
  Recorder recorder;
  hostFor(service, recorder);
  const ClientResult first = await(connectClient(wsUri("/ws?token=" + kToken), {{"X-Tessaron-Token", kToken}}));
  ASSERT_TRUE(first.socket) << first.error;
  Inbox inbox;
  inbox.watch(first.socket.get());

  const ClientResult second = await(connectClient(wsUri("/ws?token=" + kToken), {{"X-Tessaron-Token", kToken}}));
  EXPECT_FALSE(second.socket);
  EXPECT_EQ(second.status, SOUP_STATUS_UNAUTHORIZED);

  service.send({{"type", "offer"}, {"sdp", "v=0"}});
  soup_websocket_connection_send_text(first.socket.get(), R"({"type":"answer","sdp":"v=0","quality":"720p30"})");
  // Waits for both directions together, since either message may arrive first.
  ASSERT_TRUE(runUntil([&] { return !inbox.texts.empty() && !recorder.messages.empty(); }));
  EXPECT_EQ(json::parse(inbox.texts.at(0)), (json{{"type", "offer"}, {"sdp", "v=0"}}));
  EXPECT_EQ(recorder.messages.at(0), (json{{"type", "answer"}, {"sdp", "v=0"}, {"quality", "720p30"}}));
  EXPECT_EQ(recorder.peerConnected, 1);
  EXPECT_EQ(recorder.disconnected, 0);
  EXPECT_FALSE(inbox.closed);
}

// The token stays spent after its camera has gone, so a closed connection does not reopen the
// endpoint by itself.
TEST(SignalingEndpointTest, TokenOpensTheEndpointOnlyOnce) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService service(8090, lanOnly());
  Recorder recorder;
  hostFor(service, recorder);
  {
    // Lives in a scope of its own so that the client's reference to the socket is gone before the
    // refusals are tried.
    ClientResult camera = await(connectClient(wsUri("/ws?token=" + kToken), {{"X-Tessaron-Token", kToken}}));
    ASSERT_TRUE(camera.socket) << camera.error;
    soup_websocket_connection_close(camera.socket.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  }
  ASSERT_TRUE(runUntil([&] { return recorder.disconnected == 1; }));
  EXPECT_FALSE(Access::hasSocket(service));
  // The server goes on running after the camera leaves. That is why the next attempts are answered
  // with 401 and do not fail to connect.
  EXPECT_TRUE(Access::hasServer(service));

  const ClientResult noToken = await(connectClient(wsUri("/ws"), {}));
  EXPECT_EQ(noToken.status, SOUP_STATUS_UNAUTHORIZED);
  const ClientResult sameToken = await(connectClient(wsUri("/ws?token=" + kToken), {{"X-Tessaron-Token", kToken}}));
  EXPECT_EQ(sameToken.status, SOUP_STATUS_UNAUTHORIZED);
  EXPECT_EQ(recorder.peerConnected, 1);
}

// Follows three tokens through their lives. The first is spent by a camera, the second is offered
// and spent in turn, and the third opens a new hosting, during which the second must still be
// known as spent.
TEST(SignalingEndpointTest, AnOfferedTokenOpensTheEndpointAgainAndTheSpentOneIsReportedWhenRefused) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService service(8090, lanOnly());
  Recorder recorder;
  int spentPresented = 0;
  service.onSpentTokenPresented = [&] { ++spentPresented; };
  hostFor(service, recorder);
  {
    ClientResult camera = await(connectClient(wsUri("/ws?token=" + kToken), {{"X-Tessaron-Token", kToken}}));
    ASSERT_TRUE(camera.socket) << camera.error;
    soup_websocket_connection_close(camera.socket.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  }
  ASSERT_TRUE(runUntil([&] { return recorder.disconnected == 1; }));

  const std::string fresh = "RnJlc2hfdG9rZW5fZm9yX25leHQ";
  // Gives the running server a new token without hosting again. The first token does not become
  // valid again through this.
  service.offerToken(fresh);
  const ClientResult spent = await(connectClient(wsUri("/ws?token=" + kToken), {{"X-Tessaron-Token", kToken}}));
  EXPECT_EQ(spent.status, SOUP_STATUS_UNAUTHORIZED);
  // The refused client still gets a plain 401; the callback tells the host that the token was once
  // good, which sets it apart from a wrong one.
  EXPECT_EQ(spentPresented, 1);
  const ClientResult wrong = await(connectClient(wsUri("/ws"), {{"X-Tessaron-Token", "AAAAAAAAAAAAAAAAAAAAAAAA"}}));
  EXPECT_EQ(wrong.status, SOUP_STATUS_UNAUTHORIZED);
  EXPECT_EQ(spentPresented, 1) << "a token nobody used is refused without a word";

  const ClientResult next = await(connectClient(wsUri("/ws"), {{"X-Tessaron-Token", fresh}}));
  ASSERT_TRUE(next.socket) << next.error;
  ASSERT_TRUE(runUntil([&] { return recorder.peerConnected == 2; }));
  // The offered token is used up on attaching, just like the one passed to host.
  EXPECT_FALSE(Access::hasToken(service));
  // The second code is spent now as well, and is recognised after a restart of the endpoint.
  await(service.close());
  // A third token is hosted on purpose, so that the second is refused as a spent one and not
  // accepted as the current one.
  hostFor(service, recorder, "VGhpcmRfdG9rZW5fYWZ0ZXJfcmVz");
  const ClientResult again = await(connectClient(wsUri("/ws"), {{"X-Tessaron-Token", fresh}}));
  EXPECT_EQ(again.status, SOUP_STATUS_UNAUTHORIZED);
  // The count reaches 2, so the memory of spent tokens outlives both close and the next host.
  EXPECT_EQ(spentPresented, 2);
}

// Offering a token while a camera is attached drops that camera to make room. Because the host
// asked for this, its disconnect callback must stay silent, although the camera does see its
// socket close.
TEST(SignalingEndpointTest, AnOfferedTokenLetsTheAttachedCameraGoWithoutDisconnectCallback) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService service(8090, lanOnly());
  Recorder recorder;
  hostFor(service, recorder);
  const ClientResult camera = await(connectClient(wsUri("/ws"), {{"X-Tessaron-Token", kToken}}));
  ASSERT_TRUE(camera.socket) << camera.error;
  Inbox inbox;
  inbox.watch(camera.socket.get());
  ASSERT_TRUE(runUntil([&] { return recorder.peerConnected == 1; }));

  const std::string fresh = "RnJlc2hfdG9rZW5fZm9yX25leHQ";
  service.offerToken(fresh);
  EXPECT_TRUE(runUntil([&] { return inbox.closed; }));
  EXPECT_EQ(recorder.disconnected, 0);
  const ClientResult next = await(connectClient(wsUri("/ws"), {{"X-Tessaron-Token", fresh}}));
  ASSERT_TRUE(next.socket) << next.error;
  EXPECT_TRUE(runUntil([&] { return recorder.peerConnected == 2; }));
}

// Needs no private network, as nothing is hosted. An offer before host is ignored: the token is
// not kept for later and no server is started.
TEST(SignalingEndpointTest, AnOfferedTokenOpensNothingWhenNotListening) {
  LocalSignalingService service(8090, lanOnly());
  service.offerToken(kToken);
  EXPECT_FALSE(Access::hasToken(service));
  EXPECT_FALSE(Access::hasServer(service));
}

TEST(SignalingEndpointTest, SimultaneousUpgradesAttachExactlyOneSocket) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService service(8090, lanOnly());
  Recorder recorder;
  hostFor(service, recorder);
  // All four handshakes are started before one is waited for, so they overlap. Waiting inside the
  // first loop would test four attempts in a row.
  std::vector<Future<ClientResult>> attempts;
  for (int i = 0; i < 4; ++i) {
    attempts.push_back(connectClient(wsUri("/ws?token=" + kToken), {{"X-Tessaron-Token", kToken}}));
  }
  int attached = 0;
  int refused = 0;
  for (const auto& attempt : attempts) {
    const ClientResult& result = await(attempt);
    if (result.socket) ++attached;
    if (result.status == SOUP_STATUS_UNAUTHORIZED) ++refused;
  }
  EXPECT_EQ(attached, 1);
  // One attached and three refused add up to the four attempts, so none may fail in another way,
  // such as a broken connection.
  EXPECT_EQ(refused, 3);
  // Leaves time for a second connect callback to show up, which the wait for the clients alone
  // would not catch.
  runFor(100ms);
  EXPECT_EQ(recorder.peerConnected, 1);
}

// A raw TCP client, for requests that stop half-way.
class RawClient {
 public:
  // The blocking connect can finish before the server accepts, because the kernel completes TCP
  // connections to a listening socket. The socket is made non-blocking afterwards so that reading
  // returns at once when nothing has arrived. A failed connect leaves the connection empty, which
  // connected reports.
  explicit RawClient(int port) {
    auto client = GObjectPtr<GSocketClient>::adopt(g_socket_client_new());
    connection_ = GObjectPtr<GSocketConnection>::adopt(
        g_socket_client_connect_to_host(client.get(), kLanAddress, static_cast<guint16>(port), nullptr, nullptr));
    if (connection_) g_socket_set_blocking(g_socket_connection_get_socket(connection_.get()), FALSE);
  }
  bool connected() const { return static_cast<bool>(connection_); }
  // Requires an open connection. The outcome of the write is not reported; tests see its effect in
  // what the service does next.
  void write(const std::string& text) {
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection_.get())), text.data(), text.size(),
                              nullptr, nullptr, nullptr);
  }
  // What has arrived so far.
  const std::string& received() {
    char buffer[4096];
    for (;;) {
      gssize n =
          g_socket_receive(g_socket_connection_get_socket(connection_.get()), buffer, sizeof(buffer), nullptr, nullptr);
      if (n <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }

 private:
  GObjectPtr<GSocketConnection> connection_;
  std::string received_;
};

// Between accepting an upgrade and having its socket there is a gap in which the slot must already
// count as taken. Otherwise a second request with the same token could pass the check during that
// gap.
TEST(SignalingEndpointTest, UpgradeInProgressHoldsTheOnlySlot) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService service(8090, lanOnly());
  Recorder recorder;
  hostFor(service, recorder);
  // A valid upgrade whose announced body has not arrived yet: checked and accepted, not yet upgraded.
  RawClient slow(8090);
  ASSERT_TRUE(slow.connected());
  // The request announces five bytes of body and ends after the headers. The server can check the
  // headers but has to wait for the body before it completes the upgrade.
  slow.write("GET /ws?token=" + kToken + " HTTP/1.1\r\nHost: " + kLanAddress +
             ":8090\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             "Sec-WebSocket-Version: 13\r\nX-Tessaron-Token: " +
             kToken + "\r\nContent-Length: 5\r\n\r\n");
  runFor(200ms);
  // No answer yet, neither 101 nor 401, which confirms that the request is held in the middle and
  // was not refused.
  EXPECT_EQ(slow.received(), "");

  const ClientResult other = await(connectClient(wsUri("/ws?token=" + kToken), {{"X-Tessaron-Token", kToken}}));
  EXPECT_FALSE(other.socket);
  EXPECT_EQ(other.status, SOUP_STATUS_UNAUTHORIZED);

  // Exactly the five announced bytes, so the request is complete and the upgrade can go ahead.
  slow.write("hello");
  ASSERT_TRUE(runUntil([&] { return slow.received().find("\r\n\r\n") != std::string::npos; }, 10s));
  EXPECT_EQ(slow.received().rfind("HTTP/1.1 101", 0), 0u) << slow.received();
  EXPECT_TRUE(runUntil([&] { return recorder.peerConnected == 1; }, 10s));
  EXPECT_TRUE(Access::hasSocket(service));
}

// A client that leaves in the middle of its upgrade must not keep the slot or use up the token, or
// the real camera would be locked out.
TEST(SignalingEndpointTest, AbandonedUpgradeReleasesTheSlot) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService service(8090, lanOnly());
  Recorder recorder;
  hostFor(service, recorder);
  {
    RawClient quitter(8090);
    ASSERT_TRUE(quitter.connected());
    quitter.write(
        "GET /ws?token=" + kToken + " HTTP/1.1\r\nHost: " + kLanAddress +
        ":8090\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\nContent-Length: 5\r\n\r\n");
    // Gives the service time to check the headers and reserve the slot. Without it the client
    // might be gone before there was anything to release.
    runFor(200ms);
  }
  // The connection closed at the end of the scope above; this lets the service notice that before
  // the camera tries.
  runFor(200ms);
  const ClientResult camera = await(connectClient(wsUri("/ws?token=" + kToken), {{"X-Tessaron-Token", kToken}}));
  EXPECT_TRUE(camera.socket) << camera.error;
  EXPECT_TRUE(runUntil([&] { return recorder.peerConnected == 1; }, 10s));
}

TEST(SignalingEndpointTest, CloseTearsDownBothSidesWithoutDisconnectCallback) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService service(8090, lanOnly());
  Recorder recorder;
  hostFor(service, recorder);
  const ClientResult camera = await(connectClient(wsUri("/ws?token=" + kToken), {{"X-Tessaron-Token", kToken}}));
  ASSERT_TRUE(camera.socket) << camera.error;
  Inbox inbox;
  inbox.watch(camera.socket.get());
  ASSERT_TRUE(runUntil([&] { return recorder.peerConnected == 1; }));

  await(service.close());
  EXPECT_TRUE(runUntil([&] { return inbox.closed; }));
  // A late disconnect callback would show up in this time. The one who calls close is not told of
  // the disconnect it caused.
  runFor(100ms);
  EXPECT_EQ(recorder.disconnected, 0);
  EXPECT_FALSE(Access::hasSocket(service));
  EXPECT_FALSE(Access::hasServer(service));
  EXPECT_FALSE(Access::hasToken(service));
  const HttpResult afterClose = await(plainGet("http://" + std::string(kLanAddress) + ":8090/ws", {}));
  EXPECT_EQ(afterClose.status, 0u) << "the server still answers";

  // Sending without a socket is dropped quietly.
  service.send({{"type", "offer"}});
  // Closing again with nothing open must complete as well, without throwing.
  await(service.close());
}

// Frames that cannot be used are dropped one by one, without a callback to the host and without
// closing the socket.
TEST(SignalingEndpointTest, JunkFramesChangeNothing) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService service(8090, lanOnly());
  Recorder recorder;
  hostFor(service, recorder);
  const ClientResult camera = await(connectClient(wsUri("/ws?token=" + kToken), {{"X-Tessaron-Token", kToken}}));
  ASSERT_TRUE(camera.socket) << camera.error;
  Inbox inbox;
  inbox.watch(camera.socket.get());
  SoupWebsocketConnection* socket = camera.socket.get();

  soup_websocket_connection_send_text(socket, "this is not json");
  soup_websocket_connection_send_text(socket, R"([{"type":"offer"}])");
  soup_websocket_connection_send_text(socket, "7");
  const char binary[] = R"({"type":"offer","sdp":"v=0"})";
  // The frame holds a valid offer, so it can be dropped for nothing but being binary. The length
  // leaves out the terminating zero of the array.
  soup_websocket_connection_send_binary(socket, binary, sizeof(binary) - 1);
  // Over the message limit but within what the socket takes: dropped, socket stays.
  const std::string oversized =
      R"({"type":"offer","sdp":")" + std::string(LocalSignalingService::kMaxIncomingMessageBytes, 'a') + "\"}";
  // The filler alone is as long as the limit, so the JSON around it puts the frame over.
  soup_websocket_connection_send_text(socket, oversized.c_str());
  // Serves as an end marker too: a WebSocket keeps frames in order, so once this one is reported
  // the service has been through all those before it.
  soup_websocket_connection_send_text(socket, R"({"type":"candidate","candidate":"c","mid":null,"lineIndex":0})");

  ASSERT_TRUE(runUntil([&] { return !recorder.messages.empty(); }));
  runFor(100ms);
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0], json::parse(R"({"type":"candidate","candidate":"c","mid":null,"lineIndex":0})"));
  EXPECT_EQ(recorder.disconnected, 0);
  EXPECT_FALSE(inbox.closed);
  EXPECT_TRUE(Access::hasSocket(service));
}

TEST(SignalingEndpointTest, CompressedFloodCannotInflatePastTheLimit) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService service(8090, lanOnly());
  Recorder recorder;
  hostFor(service, recorder);
  // A client that offers permessage-deflate: a few kilobytes on the wire could otherwise inflate to
  // many megabytes before any size check.
  const ClientResult camera =
      await(connectClient(wsUri("/ws?token=" + kToken), {{"X-Tessaron-Token", kToken}}, /*offerCompression=*/true));
  ASSERT_TRUE(camera.socket) << camera.error;
  // A null list means that no extension was agreed, so the client's offer of compression was
  // turned down and frames travel at their full size.
  EXPECT_EQ(soup_websocket_connection_get_extensions(camera.socket.get()), nullptr);
  Inbox inbox;
  inbox.watch(camera.socket.get());
  // About 8.4 million characters of filler, beyond what the socket itself takes. The junk test
  // stays between the two limits and keeps its socket; this one goes past both and loses it.
  const std::string flood = R"({"type":"offer","sdp":")" + std::string(8 * 1024 * 1024, 'a') + "\"}";
  soup_websocket_connection_send_text(camera.socket.get(), flood.c_str());
  EXPECT_TRUE(runUntil([&] { return recorder.disconnected == 1; }, 10s));
  EXPECT_TRUE(recorder.messages.empty());
}

TEST(SignalingEndpointTest, EachFrameStartsItsHandlerAtOnceAndFailuresKeepTheSocket) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService service(8090, lanOnly());
  // Holds the first handler back until the test lets it go, so the order of events does not depend
  // on timing.
  Completer<void> firstMayFinish;
  std::vector<std::string> started;
  std::vector<std::string> finished;
  // One handler for three behaviours: an offer waits for the gate, "bad" throws after it has been
  // recorded as started, and anything else finishes at once. As a coroutine it reaches its
  // captures through the lambda object, which must therefore live until the waiting offer has
  // finished.
  auto onMessage = [&](json message) -> Future<void> {
    const std::string type = message.value("type", "");
    started.push_back(type);
    if (type == "offer") co_await firstMayFinish.future();
    if (type == "bad") throw FormatException("Invalid answer.");
    finished.push_back(type);
  };
  Recorder recorder;
  await(service.host(recorder.onDisconnected(), recorder.onPeerConnected(), onMessage, std::nullopt, kToken,
                     LinkTransport::wifi));
  const ClientResult camera = await(connectClient(wsUri("/ws?token=" + kToken), {{"X-Tessaron-Token", kToken}}));
  ASSERT_TRUE(camera.socket) << camera.error;
  soup_websocket_connection_send_text(camera.socket.get(), R"({"type":"offer"})");
  soup_websocket_connection_send_text(camera.socket.get(), R"({"type":"bad"})");
  soup_websocket_connection_send_text(camera.socket.get(), R"({"type":"candidate"})");
  // Just the candidate can be finished here. Had the service handled frames one after another, the
  // waiting offer would have blocked it and this wait would run out.
  ASSERT_TRUE(runUntil([&] { return finished.size() == 1; }));
  // Handlers start in the order of the frames, while they may finish in another: the candidate
  // first, the offer after the gate opens, and "bad" not at all.
  EXPECT_EQ(started, (std::vector<std::string>{"offer", "bad", "candidate"}));
  EXPECT_EQ(finished, (std::vector<std::string>{"candidate"}));
  firstMayFinish.complete();
  ASSERT_TRUE(runUntil([&] { return finished.size() == 2; }));
  EXPECT_EQ(finished.back(), "offer");
  EXPECT_EQ(recorder.disconnected, 0);
  EXPECT_TRUE(Access::hasSocket(service));
}

// ---- join ----

TEST(SignalingJoinTest, CameraAndReceiverTalkAndDisconnectReachesTheReceiver) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService receiver(8090, lanOnly());
  LocalSignalingService camera(8090, lanOnly());
  Recorder atReceiver;
  Recorder atCamera;
  const PairingInfo pairing = hostFor(receiver, atReceiver);
  // The pairing passes through its text form and back, so this also checks that what a host shows
  // is enough for a camera to join.
  await(camera.join(atCamera.onDisconnected(), atCamera.onMessage(), PairingInfo::parse(pairing.uri())));
  ASSERT_TRUE(runUntil([&] { return atReceiver.peerConnected == 1; }));

  receiver.send({{"type", "offer"}, {"sdp", "v=0\r\n"}});
  camera.send({{"type", "answer"}, {"sdp", "v=0\r\n"}, {"quality", "720p60"}});
  ASSERT_TRUE(runUntil([&] { return !atCamera.messages.empty() && !atReceiver.messages.empty(); }));
  EXPECT_EQ(atCamera.messages[0]["type"], "offer");
  EXPECT_EQ(atReceiver.messages[0]["quality"], "720p60");

  // The side that closes is not called back, while the other side is; the two checks below show
  // both halves.
  await(camera.close());
  EXPECT_TRUE(runUntil([&] { return atReceiver.disconnected == 1; }));
  EXPECT_EQ(atCamera.disconnected, 0);
}

TEST(SignalingJoinTest, ReceiverGoingAwayReachesTheCamera) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService camera(8090, lanOnly());
  Recorder atCamera;
  {
    // Destroyed at the end of the scope without a call to close, so the destructor alone has to
    // end the connection in a way the camera notices.
    LocalSignalingService receiver(8090, lanOnly());
    Recorder atReceiver;
    const PairingInfo pairing = hostFor(receiver, atReceiver);
    await(camera.join(atCamera.onDisconnected(), atCamera.onMessage(), pairing));
    ASSERT_TRUE(runUntil([&] { return atReceiver.peerConnected == 1; }));
  }
  EXPECT_TRUE(runUntil([&] { return atCamera.disconnected == 1; }));
  camera.send({{"type", "candidate"}});  // dropped without a socket
}

TEST(SignalingJoinTest, RefusingEndpointFailsTheJoin) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService receiver(8090, lanOnly());
  LocalSignalingService camera(8090, lanOnly());
  Recorder atReceiver;
  Recorder atCamera;
  PairingInfo pairing = hostFor(receiver, atReceiver);
  // As long as the real token, so its length does not give it away as wrong.
  pairing.token = "wrongwrongwrongwrongwron";
  // A refusal is checked for the general exception type, whereas an endpoint that cannot be
  // reached must give a SocketException.
  EXPECT_THROW(await(camera.join(atCamera.onDisconnected(), atCamera.onMessage(), pairing)), Exception);
  EXPECT_EQ(atReceiver.peerConnected, 0);
  // Frees the port, so the next join finds no listener instead of one that refuses.
  await(receiver.close());
  // Nobody listening at all.
  EXPECT_THROW(await(camera.join(atCamera.onDisconnected(), atCamera.onMessage(), pairing)), SocketException);
  // A join that failed had no connection to lose, so neither attempt may report a disconnect.
  EXPECT_EQ(atCamera.disconnected, 0);
}

TEST(SignalingJoinTest, SilentReceiverFailsAfterEightSeconds) {
  ENTER_PRIVATE_LAN();
  // Accepts TCP connections (the kernel does) but never answers the handshake.
  GError* error = nullptr;
  auto listener = GObjectPtr<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
  ASSERT_TRUE(listener) << error->message;
  auto inet = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_from_string(kLanAddress));
  auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(inet.get(), 8090));
  ASSERT_TRUE(g_socket_bind(listener.get(), address.get(), TRUE, &error));
  // Listening without accepting is enough: the kernel completes the connection, so the camera gets
  // through to the handshake and then waits for an answer that does not come.
  ASSERT_TRUE(g_socket_listen(listener.get(), &error));

  LocalSignalingService camera(8090, lanOnly());
  Recorder atCamera;
  // Built by hand, as no service is hosting that could hand out a pairing.
  const PairingInfo pairing{kLanAddress, 8090, kToken, LinkTransport::wifi, std::nullopt};
  const auto started = std::chrono::steady_clock::now();
  Future<void> join = camera.join(atCamera.onDisconnected(), atCamera.onMessage(), pairing);
  try {
    // The test's own limit of 20 seconds lies well beyond the expected eight, so the failure seen
    // here comes from the join and not from this wait.
    await(join, 20s);
    ADD_FAILURE() << "the join succeeded";
  } catch (const SocketException& failure) {
    EXPECT_EQ(failure.message(), "The receiver did not respond.");
  }
  // Allows 100 ms of slack below eight seconds for timer rounding, yet still rules out a failure
  // that came at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 7900ms);
  EXPECT_FALSE(Access::hasSocket(camera));
}

TEST(SignalingJoinTest, CloseDuringJoinNeverAttaches) {
  ENTER_PRIVATE_LAN();
  LocalSignalingService receiver(8090, lanOnly());
  LocalSignalingService camera(8090, lanOnly());
  Recorder atReceiver;
  Recorder atCamera;
  const PairingInfo pairing = hostFor(receiver, atReceiver);
  // Not awaited yet, so that close arrives while the join is still under way.
  Future<void> join = camera.join(atCamera.onDisconnected(), atCamera.onMessage(), pairing);
  await(camera.close());
  // The pending join has to end with an exception; it may neither succeed nor stay open.
  EXPECT_THROW(await(join), Exception);
  // Time for a handshake that was already on its way to finish. Its socket must be dropped and not
  // attached to a service that has been closed.
  runFor(200ms);
  EXPECT_FALSE(Access::hasSocket(camera));
}

}  // namespace
}  // namespace tessaron
