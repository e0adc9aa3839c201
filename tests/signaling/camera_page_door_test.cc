// The phone browser's door: its certificate, its files, and its socket sharing the endpoint's
// one-time token and one socket slot.
#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "data/services/camera_page_certificate.h"
#include "data/services/camera_page_files.h"
#include "data/services/local_signaling_service.h"
#include "soup_clients.h"
#include "tessaron/platform/errors.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"
#include "tessaron/testing/scratch_directory.h"

namespace tessaron {
namespace {

using nlohmann::json;
using testing::await;
using testing::ClientResult;
using testing::connectClient;
using testing::HttpResult;
using testing::plainGet;
using testing::runUntil;
using testing::ScratchDirectory;
using namespace std::chrono_literals;

// Tests how a phone's browser gets the camera page and reaches the signaling service. The first
// tests check the certificate store and the file lookup on their own, in scratch folders. The door
// tests then start a LocalSignalingService inside a private network, with the app's door on port
// 8090 and the page's HTTPS door on 8091 or the next free port, and connect to it with libsoup
// clients. Both doors draw on one token, so most of these tests look at which connection uses it
// up and which is refused.
constexpr const char* kLanAddress = "10.213.250.1";
// Fixed here and given to host(), so that the test clients know what to present.
const std::string kToken = "Qm9vdGhlX2Jvb3RoZXItMTIz";

// A file that can't be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next line runs.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// g_object_get hands back a newly allocated string, which must be freed here. The tests compare
// these texts to tell whether two certificates are the same one.
std::string pemOf(GTlsCertificate* certificate) {
  gchar* pem = nullptr;
  g_object_get(certificate, "certificate-pem", &pem, nullptr);
  std::string text = pem != nullptr ? pem : "";
  g_free(pem);
  return text;
}

// What the certificate says of itself, read back with GnuTLS.
struct CertificateFacts {
  // The flags start out false and the end date at the clock's epoch, so a text that can't be
  // parsed fails the expectations instead of passing by accident.
  bool namesAddress = false;
  bool ecdsaP256 = false;
  bool selfSigned = false;
  std::chrono::system_clock::time_point endsAt;
};

// Reads the PEM into a GnuTLS object and copies out the facts. If the import fails the defaults
// are returned, and the object is released either way.
CertificateFacts factsOf(const std::string& pem, const std::string& address) {
  CertificateFacts facts;
  gnutls_x509_crt_t certificate = nullptr;
  gnutls_x509_crt_init(&certificate);
  // The cast is needed because gnutls_datum_t holds a non-const pointer; the import only reads the
  // bytes.
  const gnutls_datum_t datum{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                             static_cast<unsigned>(pem.size())};
  if (gnutls_x509_crt_import(certificate, &datum, GNUTLS_X509_FMT_PEM) == 0) {
    // The check wants the four raw bytes of the address in network order, not its dotted text.
    unsigned char ip[4];
    inet_pton(AF_INET, address.c_str(), ip);
    facts.namesAddress = gnutls_x509_crt_check_ip(certificate, ip, sizeof ip, 0) != 0;
    unsigned bits = 0;
    // The size is checked too, because other curves also report ECDSA. The call on the left fills
    // in bits before the right side reads it.
    facts.ecdsaP256 = gnutls_x509_crt_get_pk_algorithm(certificate, &bits) == GNUTLS_PK_ECDSA && bits == 256;
    // Naming the certificate as its own issuer asks whether it is self-signed.
    facts.selfSigned = gnutls_x509_crt_check_issuer(certificate, certificate) != 0;
    facts.endsAt = std::chrono::system_clock::from_time_t(gnutls_x509_crt_get_expiration_time(certificate));
  }
  gnutls_x509_crt_deinit(certificate);
  return facts;
}

// ---- the certificate ----

TEST(CameraPageCertificateTest, MadeOnceForTheAddressKeptPrivateAndReused) {
  ScratchDirectory home;
  CameraPageCertificates certificates(home.file("certificates"));
  const std::string first = pemOf(certificates.forAddress("192.168.1.20").get());
  const CertificateFacts facts = factsOf(first, "192.168.1.20");
  EXPECT_TRUE(facts.namesAddress);
  EXPECT_TRUE(facts.ecdsaP256);
  EXPECT_TRUE(facts.selfSigned);
  EXPECT_GT(facts.endsAt, std::chrono::system_clock::now() + std::chrono::hours(24 * 300));

  struct stat info {};
  ASSERT_EQ(stat(certificates.pathFor("192.168.1.20").c_str(), &info), 0);
  // The mask strips the file type bits and leaves the permissions. Only the owner may read the
  // file, since it holds the private key as well.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(readFile(certificates.pathFor("192.168.1.20")).find("PRIVATE KEY"), std::string::npos);

  // A second store over the same folder returns the same certificate, so the reuse comes from the
  // disk and not from memory.
  EXPECT_EQ(pemOf(CameraPageCertificates(home.file("certificates")).forAddress("192.168.1.20").get()), first);
  const std::string other = pemOf(certificates.forAddress("10.0.0.7").get());
  EXPECT_NE(other, first);
  EXPECT_TRUE(factsOf(other, "10.0.0.7").namesAddress);
  EXPECT_FALSE(factsOf(other, "192.168.1.20").namesAddress);
}

TEST(CameraPageCertificateTest, ReplacedWhenExpiringOrUnreadable) {
  ScratchDirectory home;
  CameraPageCertificates certificates(home.file("certificates"));
  const std::string first = pemOf(certificates.forAddress("192.168.1.20").get());

  // forAddress() takes the current time as an optional argument, so the test can stand one hour
  // before the end of the certificate's life without waiting.
  const auto nearTheEnd = std::chrono::system_clock::now() + CameraPageCertificates::kLifetime - 1h;
  const std::string renewed = pemOf(certificates.forAddress("192.168.1.20", nearTheEnd).get());
  EXPECT_NE(renewed, first);
  // The new life must count from the time passed in. Counted from the real clock, it would end
  // only about an hour after nearTheEnd, far short of 300 days.
  EXPECT_GT(factsOf(renewed, "192.168.1.20").endsAt, nearTheEnd + std::chrono::hours(24 * 300));

  // Three kinds of damage: text that is no certificate, an empty file, and a PEM cut off halfway,
  // as an interrupted write could leave it.
  for (const std::string& damage :
       std::vector<std::string>{"not a certificate", "", first.substr(0, first.size() / 2)}) {
    writeFile(certificates.pathFor("192.168.1.20"), damage);
    const std::string replaced = pemOf(certificates.forAddress("192.168.1.20").get());
    EXPECT_TRUE(factsOf(replaced, "192.168.1.20").namesAddress);
    // The stored file must be replaced too, not just the certificate returned, or the next start
    // would meet the same damage.
    EXPECT_NE(readFile(certificates.pathFor("192.168.1.20")), damage);
  }
}

TEST(CameraPageCertificateTest, OnlyAnIPv4AddressNamesAFile) {
  ScratchDirectory home;
  CameraPageCertificates certificates(home.file("certificates"));
  for (const char* address : {"../../etc/passwd", "", "fe80::1", "192.168.1.300", "a/b"}) {
    EXPECT_THROW(certificates.forAddress(address), Exception) << address;
  }
}

// ---- the files ----

TEST(CameraPageFilesTest, ServesOnlyThePageFolder) {
  ScratchDirectory folder;
  writeFile(folder.file("index.html"), "<!doctype html>");
  writeFile(folder.file("camera.js"), "export {};");
  writeFile(folder.file("camera.css"), "body{}");
  // The .js ending would be served, so it is the leading dot alone that rules this file out.
  // notes.txt is the opposite case: a plain name with an ending that isn't served.
  writeFile(folder.file(".hidden.js"), "secret");
  writeFile(folder.file("notes.txt"), "not served");
  ScratchDirectory outside;
  writeFile(outside.file("other.js"), "outside");
  const CameraPageFiles files(folder.path());

  struct Case {
    const char* path;
    const char* contentType;  // nullptr: not served
  };
  // "/" stands for index.html, and the other hits are single names directly in the folder.
  // "camera.js" without its leading slash is not a match.
  const Case cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/index.html", "text/html; charset=utf-8"},
      {"/camera.js", "text/javascript; charset=utf-8"},
      {"/camera.css", "text/css; charset=utf-8"},
      {"/missing.js", nullptr},
      {"/.hidden.js", nullptr},
      {"/notes.txt", nullptr},
      {"/../index.html", nullptr},
      {"/sub/camera.js", nullptr},
      {"/%2e%2e/index.html", nullptr},
      {"camera.js", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto found = files.find(c.path);
    EXPECT_EQ(found.has_value(), c.contentType != nullptr) << c.path;
    if (found && c.contentType) {
      EXPECT_EQ(found->contentType, c.contentType) << c.path;
    }
  }
  EXPECT_EQ(files.find("/camera.js")->body, "export {};");
  // Unlike the missing names above, this path ends at a file that exists, so an empty result here
  // isn't merely a file not found.
  EXPECT_FALSE(CameraPageFiles(folder.path()).find("/" + std::string("../") + outside.path() + "/other.js"));
}

// ---- the door ----

#define ENTER_PRIVATE_LAN()          \
  TESSARON_RUN_IN_PRIVATE_NETWORK(); \
  ASSERT_NO_THROW(testing::runChecked({"ip", "addr", "add", std::string(kLanAddress) + "/32", "dev", "lo"}))

// Collects what the service reports through the callbacks given to host().
struct Recorder {
  int peerConnected = 0;
  int disconnected = 0;
  std::vector<json> messages;
};

class CameraPageDoorTest : public ::testing::Test {
 protected:
  // The files are in place before makeService() builds its CameraPageFiles over the folder.
  void SetUp() override {
    writeFile(pageFolder_.file("index.html"), "<!doctype html><title>Camera</title>");
    writeFile(pageFolder_.file("camera.js"), "export const ready = true;");
  }

  // Builds a service whose only network interface is loopback with the test address, whatever the
  // machine really has. The certificate callback captures the fixture, so the service must not
  // outlive it; the tests keep it in a local variable.
  std::unique_ptr<LocalSignalingService> makeService(int firstPort = CameraPageDoor::kDefaultPort) {
    CameraPageDoor door;
    door.firstPort = firstPort;
    door.certificate = [this](const std::string& address) { return certificates_.forAddress(address); };
    door.files = CameraPageFiles(pageFolder_.path());
    return std::make_unique<LocalSignalingService>(
        8090,
        [] {
          return std::vector<NetworkInterfaceInfo>{{"lo", {kLanAddress}}};
        },
        std::move(door));
  }

  // The first callback is for the disconnection and the second for the connection. Neither takes
  // an argument, so swapping them would still compile.
  PairingInfo host(LocalSignalingService& service) {
    return await(service.host([this] { ++recorder_.disconnected; }, [this] { ++recorder_.peerConnected; },
                              [this](json message) {
                                recorder_.messages.push_back(std::move(message));
                                return Future<void>::value();
                              },
                              "720p30", kToken, LinkTransport::wifi));
  }

  // Scheme, address and port with no slash at the end, the form a browser sends in its Origin
  // header. It therefore serves both as the start of page addresses and as that header.
  static std::string origin(int port = CameraPageDoor::kDefaultPort) {
    return "https://" + std::string(kLanAddress) + ":" + std::to_string(port);
  }
  static std::string socketUri(const std::string& token, int port = CameraPageDoor::kDefaultPort) {
    return "wss://" + std::string(kLanAddress) + ":" + std::to_string(port) + "/ws?token=" + token;
  }

  ScratchDirectory pageFolder_;
  // Certificates and their keys are kept apart from the folder that is served.
  ScratchDirectory home_;
  // Must be declared after home_, because members are initialised in order of declaration and this
  // one uses it.
  CameraPageCertificates certificates_{home_.file("certificates")};
  Recorder recorder_;
};

TEST_F(CameraPageDoorTest, ServesThePageOverHttpsWithTheStoredCertificate) {
  // Has to come before host(): the service listens on kLanAddress, which the macro first adds to
  // the loopback device.
  ENTER_PRIVATE_LAN();
  auto service = makeService();
  const PairingInfo pairing = host(*service);
  // The pairing carries the app door's port; the page's port is known only through
  // cameraPageOrigin().
  EXPECT_EQ(pairing.port, 8090);
  ASSERT_EQ(service->cameraPageOrigin(), origin());
  EXPECT_EQ(service->cameraPageProblem(), "");

  HttpResult page = await(plainGet(origin() + "/", {}));
  EXPECT_EQ(page.status, SOUP_STATUS_OK) << page.error;
  EXPECT_EQ(page.body, "<!doctype html><title>Camera</title>");
  EXPECT_EQ(page.headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(page.headers["Cache-Control"], "no-store");
  // The store returns its saved certificate here, so this compares what went over the wire with
  // what is on disk.
  EXPECT_EQ(page.certificatePem, pemOf(certificates_.forAddress(kLanAddress).get()));

  HttpResult script = await(plainGet(origin() + "/camera.js", {}));
  EXPECT_EQ(script.status, SOUP_STATUS_OK);
  EXPECT_EQ(script.headers["Content-Type"], "text/javascript; charset=utf-8");

  for (const char* path : {"/missing.css", "/sub/camera.js", "/ws/more"}) {
    const HttpResult missing = await(plainGet(origin() + path, {}));
    // rfind with position 0 tests for a prefix. "/ws/more" counts as a socket request and gets 401
    // for lack of a token, while the other two are looked up as files and get 404.
    const guint expected =
        std::string_view(path).rfind("/ws", 0) == 0 ? SOUP_STATUS_UNAUTHORIZED : SOUP_STATUS_NOT_FOUND;
    EXPECT_EQ(missing.status, expected) << path;
    EXPECT_EQ(missing.body, "") << path;
  }
  // libsoup itself turns an encoded slash away.
  EXPECT_EQ(await(plainGet(origin() + "/..%2fetc%2fpasswd", {})).status, SOUP_STATUS_BAD_REQUEST);
  const HttpResult posted = await(plainGet(origin() + "/", {}, "POST"));
  // The same path answers GET with 200, so it is the method that is turned down.
  EXPECT_EQ(posted.status, SOUP_STATUS_NOT_FOUND);

  // Plain HTTP on the page's port gets nowhere.
  const HttpResult plain = await(plainGet("http://" + std::string(kLanAddress) + ":8091/", {}));
  // The exchange may fail before there is any HTTP status, so the test only rules out success.
  EXPECT_NE(plain.status, SOUP_STATUS_OK);
}

struct PageRefusal {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::string token;
  std::map<std::string, std::string> headers;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PageRefusal. Without it a failure would print the raw bytes of the struct.
void PrintTo(const PageRefusal& c, std::ostream* out) { *out << c.name; }

class CameraPageRefusalTest : public CameraPageDoorTest, public ::testing::WithParamInterface<PageRefusal> {};

TEST_P(CameraPageRefusalTest, RefusedWith401AndTheTokenKept) {
  ENTER_PRIVATE_LAN();
  auto service = makeService();
  host(*service);
  const ClientResult refused = await(connectClient(socketUri(GetParam().token), GetParam().headers));
  EXPECT_FALSE(refused.socket);
  EXPECT_EQ(refused.status, SOUP_STATUS_UNAUTHORIZED);
  EXPECT_EQ(recorder_.peerConnected, 0);

  // The same service then accepts the right token with the right origin, which shows that the
  // refused attempt didn't use the token up.
  const ClientResult camera = await(connectClient(socketUri(kToken), {{"Origin", origin()}}));
  EXPECT_TRUE(camera.socket) << camera.error;
}

// Each case gets exactly one thing wrong, so the refusal can only come from that. The wrong token
// keeps the right length and differs in its first character. The origins miss in host, in scheme
// (http) and in port (8090, the app's door), so all three have to match.
INSTANTIATE_TEST_SUITE_P(
    Requests, CameraPageRefusalTest,
    ::testing::Values(PageRefusal{"no_token", "", {{"Origin", "https://10.213.250.1:8091"}}},
                      PageRefusal{"wrong_token", "x" + kToken.substr(1), {{"Origin", "https://10.213.250.1:8091"}}},
                      PageRefusal{"no_origin", kToken, {}},
                      PageRefusal{"other_origin", kToken, {{"Origin", "https://example.test"}}},
                      PageRefusal{"plain_http_origin", kToken, {{"Origin", "http://10.213.250.1:8091"}}},
                      PageRefusal{"other_port_origin", kToken, {{"Origin", "https://10.213.250.1:8090"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraPageDoorTest, WhicheverDoorOpensFirstUsesTheTokenUpForBoth) {
  ENTER_PRIVATE_LAN();
  {
    // Each half has a block of its own, so the first service is gone before the second one takes
    // the same ports.
    auto service = makeService();
    host(*service);
    const ClientResult browser = await(connectClient(socketUri(kToken), {{"Origin", origin()}}));
    ASSERT_TRUE(browser.socket) << browser.error;
    // The client may finish its handshake before the service's callback has run, so the count is
    // waited for.
    EXPECT_TRUE(runUntil([&] { return recorder_.peerConnected == 1; }));

    const ClientResult second = await(connectClient(socketUri(kToken), {{"Origin", origin()}}));
    EXPECT_EQ(second.status, SOUP_STATUS_UNAUTHORIZED);
    // The app's client sends the token both in the address and in a header, and would be let in if
    // the token were unused, as the second half shows.
    const ClientResult app = await(
        connectClient("ws://" + std::string(kLanAddress) + ":8090/ws?token=" + kToken, {{"X-Tessaron-Token", kToken}}));
    EXPECT_EQ(app.status, SOUP_STATUS_UNAUTHORIZED);

    // The browser's socket speaks the same protocol as the app's.
    service->send({{"type", "offer"}, {"sdp", "v=0"}});
    soup_websocket_connection_send_text(browser.socket.get(), R"({"type":"answer","sdp":"v=0","quality":"720p30"})");
    ASSERT_TRUE(runUntil([&] { return !recorder_.messages.empty(); }));
    EXPECT_EQ(recorder_.messages.at(0), (json{{"type", "answer"}, {"sdp", "v=0"}, {"quality", "720p30"}}));
    soup_websocket_connection_close(browser.socket.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    EXPECT_TRUE(runUntil([&] { return recorder_.disconnected == 1; }));
    // The first browser has left, so the socket slot is free again. What still causes the 401 is
    // the spent token.
    const ClientResult again = await(connectClient(socketUri(kToken), {{"Origin", origin()}}));
    EXPECT_EQ(again.status, SOUP_STATUS_UNAUTHORIZED);
    await(service->close());
  }
  {
    // The other way round: a fresh service accepts the same token text once more, and now the app
    // comes first.
    auto service = makeService();
    host(*service);
    const ClientResult app = await(
        connectClient("ws://" + std::string(kLanAddress) + ":8090/ws?token=" + kToken, {{"X-Tessaron-Token", kToken}}));
    ASSERT_TRUE(app.socket) << app.error;
    const ClientResult browser = await(connectClient(socketUri(kToken), {{"Origin", origin()}}));
    // Token and origin are both right, so this is refused only because the app got in first.
    EXPECT_EQ(browser.status, SOUP_STATUS_UNAUTHORIZED);
  }
}

TEST_F(CameraPageDoorTest, TakesTheNextFreePortAndClosesWithTheEndpoint) {
  ENTER_PRIVATE_LAN();
  // Something else holds 8091 on the address.
  GError* error = nullptr;
  auto taken = GObjectPtr<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
  auto inet = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_from_string(kLanAddress));
  auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(inet.get(), 8091));
  // Binding without address reuse and then listening makes the port truly occupied, so the service
  // has to move on to 8092.
  ASSERT_TRUE(g_socket_bind(taken.get(), address.get(), FALSE, &error));
  ASSERT_TRUE(g_socket_listen(taken.get(), &error));

  auto service = makeService();
  host(*service);
  ASSERT_EQ(service->cameraPageOrigin(), origin(8092));
  EXPECT_EQ(await(plainGet(origin(8092) + "/", {})).status, SOUP_STATUS_OK);

  await(service->close());
  // close() must withdraw the origin as well as stop the listener, or a dead address could still
  // be offered to a phone.
  EXPECT_FALSE(service->cameraPageOrigin().has_value());
  EXPECT_NE(await(plainGet(origin(8092) + "/", {})).status, SOUP_STATUS_OK);
}

TEST_F(CameraPageDoorTest, ACertificateThatCannotBeMadeLeavesTheAppDoorWorking) {
  ENTER_PRIVATE_LAN();
  CameraPageDoor door;
  // The return type must be written out: a body that only throws would be deduced as void and
  // wouldn't fit the callback.
  door.certificate = [](const std::string&) -> GObjectPtr<GTlsCertificate> {
    throw Exception(CameraPageCertificates::kUnavailable);
  };
  door.files = CameraPageFiles(pageFolder_.path());
  // Built by hand, since makeService() sets up a certificate callback that works.
  LocalSignalingService service(
      8090,
      [] {
        return std::vector<NetworkInterfaceInfo>{{"lo", {kLanAddress}}};
      },
      std::move(door));
  // host() must complete even though the callback throws; the failure shows only in the missing
  // origin and in cameraPageProblem().
  host(service);
  EXPECT_FALSE(service.cameraPageOrigin().has_value());
  EXPECT_EQ(service.cameraPageProblem(), LocalSignalingService::kPageUnavailable);
  const ClientResult app = await(
      connectClient("ws://" + std::string(kLanAddress) + ":8090/ws?token=" + kToken, {{"X-Tessaron-Token", kToken}}));
  EXPECT_TRUE(app.socket) << app.error;
}

}  // namespace
}  // namespace tessaron
