/*
 * Pins down the pairing link in both directions: PairingInfo::parse reads it and uri() writes it,
 * while websocketUri() derives the socket address from the same fields. Two tables drive the
 * parser, one pairing accepted links with the expected value and one pairing refused links with
 * the expected sentence. The later tests compare written links character by character, then feed
 * uri() back into parse for pseudo-random pairings, so a change to the encoding on one side alone
 * makes them fail.
 */
#include "domain/models/pairing_info.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "domain/models/camera_quality.h"
#include "tessaron/platform/errors.h"

namespace tessaron {
namespace {

// Turns the outcome into text that can be compared. An accepted link gives "(parsed)", which
// equals neither error sentence, so it fails the comparison; an exception of another type passes
// through and fails the test.
std::string parseError(const std::string& text) {
  try {
    PairingInfo::parse(text);
  } catch (const FormatException& error) {
    return error.message();
  }
  return "(parsed)";
}

struct ParseCase {
  // Becomes part of the test's name, so it must be unique in its table and use just letters,
  // digits and underscores.
  const char* name;
  std::string text;
  PairingInfo expected;
};

// GoogleTest finds this through the parameter's namespace and prints the short name in place of
// the object's raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class PairingParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PairingParseTest, ReadsTheLink) { EXPECT_EQ(PairingInfo::parse(GetParam().text), GetParam().expected); }

// Twelve characters is the shortest token accepted; the error table refuses the same text without
// its last character.
const std::string kToken12 = "abcDEF123-_x";
const std::string kToken24 = "Qm9vdGhlX2Jvb3RoZXItMTIz";
const std::string kFingerprint = "gbrodrcFE8nezGCO7VSZd6ga-hwra0CArsJWM555Lg8";

// Expected values list host, port, token, transport, quality and fingerprint; a fingerprint left
// out is absent. Scheme and link host ignore case, but the transport does not: "USB" is not "usb"
// and falls back to wifi. Of a repeated key the last value counts, so a short token before a good
// one does no harm. Lengths apply after decoding: "abc%20def+ghi%26" becomes the 12 characters
// "abc def ghi&". Quality and fingerprint are taken as read, without validation.
INSTANTIATE_TEST_SUITE_P(
    Links, PairingParseTest,
    ::testing::Values(
        ParseCase{"surrounding_white_space",
                  "  \n\ttessaron://connect?host=10.0.0.2&port=8090&token=" + kToken12 + " \r\n",
                  {"10.0.0.2", 8090, kToken12, LinkTransport::wifi, std::nullopt}},
        ParseCase{"unicode_white_space",
                  "\u00a0\ufefftessaron://connect?host=10.0.0.2&port=8090&token=" + kToken12 + "\u2003\u00a0",
                  {"10.0.0.2", 8090, kToken12, LinkTransport::wifi, std::nullopt}},
        ParseCase{"transport_in_capitals_is_wifi",
                  "tessaron://connect?host=10.0.0.2&port=8090&token=" + kToken12 + "&transport=USB",
                  {"10.0.0.2", 8090, kToken12, LinkTransport::wifi, std::nullopt}},
        ParseCase{"transport_usb",
                  "tessaron://connect?host=127.0.0.1&port=27383&token=" + kToken24 + "&transport=usb",
                  {"127.0.0.1", 27383, kToken24, LinkTransport::usb, std::nullopt}},
        ParseCase{"fingerprint_and_unknown_members",
                  "tessaron://connect?host=10.0.0.2&port=8090&token=" + kToken12 + "&fp=" + kFingerprint +
                      "&later=1&quality=720p30",
                  {"10.0.0.2", 8090, kToken12, LinkTransport::wifi, "720p30", kFingerprint}},
        ParseCase{"damaged_fingerprint_is_kept_as_read",
                  "tessaron://connect?host=10.0.0.2&port=8090&token=" + kToken12 + "&fp=not+one",
                  {"10.0.0.2", 8090, kToken12, LinkTransport::wifi, std::nullopt, "not one"}},
        ParseCase{"unknown_transport_is_wifi",
                  "tessaron://connect?host=10.0.0.2&port=8090&token=" + kToken12 + "&transport=bluetooth",
                  {"10.0.0.2", 8090, kToken12, LinkTransport::wifi, std::nullopt}},
        ParseCase{"scheme_and_host_in_capitals",
                  "TESSARON://Connect?host=10.0.0.2&port=8090&token=" + kToken12,
                  {"10.0.0.2", 8090, kToken12, LinkTransport::wifi, std::nullopt}},
        ParseCase{"quality_not_validated",
                  "tessaron://connect?host=10.0.0.2&port=8090&token=" + kToken12 + "&quality=8k120",
                  {"10.0.0.2", 8090, kToken12, LinkTransport::wifi, "8k120"}},
        ParseCase{"empty_quality_is_present",
                  "tessaron://connect?host=10.0.0.2&port=8090&token=" + kToken12 + "&quality=",
                  {"10.0.0.2", 8090, kToken12, LinkTransport::wifi, ""}},
        ParseCase{"keys_in_any_order",
                  "tessaron://connect?quality=720p60&transport=usb&token=" + kToken24 + "&port=1&host=h",
                  {"h", 1, kToken24, LinkTransport::usb, "720p60"}},
        ParseCase{"last_value_wins",
                  "tessaron://connect?host=1.1.1.1&host=10.0.0.9&port=1&port=8090&token=short&token=" + kToken12,
                  {"10.0.0.9", 8090, kToken12, LinkTransport::wifi, std::nullopt}},
        ParseCase{"percent_decoding_and_plus_as_space",
                  "tessaron://connect?host=my+host%2Elan&port=8090&token=abc%20def+ghi%26&quality=a%3Db",
                  {"my host.lan", 8090, "abc def ghi&", LinkTransport::wifi, "a=b"}},
        ParseCase{"unknown_keys_ignored",
                  "tessaron://connect?x=1&host=10.0.0.2&port=8090&token=" + kToken12 + "&y&&z=",
                  {"10.0.0.2", 8090, kToken12, LinkTransport::wifi, std::nullopt}},
        ParseCase{"port_with_plus_sign",
                  "tessaron://connect?host=h&port=%2B8090&token=" + kToken12,
                  {"h", 8090, kToken12, LinkTransport::wifi, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

// The message is compared as a whole, so a changed wording in the parser has to be changed here
// too.
struct ErrorCase {
  const char* name;
  std::string text;
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class PairingParseErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PairingParseErrorTest, FailsWithTheFormatSentence) {
  EXPECT_EQ(parseError(GetParam().text), GetParam().message);
}

// For a link of the right scheme and host in which a required field is missing or unusable.
const std::string kIncomplete = "The pairing code is incomplete.";
// For text that cannot be read as a link of this kind at all.
const std::string kNotOurs = "This is not a Tessaron pairing code.";

// The largest port is 65535, so 65536 is refused. Of the two bad escapes, "%zz" spoils the link as
// a whole, while "%00" counts against the token, although that token would decode to 13 characters
// and so be long enough. "tessaron:connect" lacks the two slashes, which makes "connect" a path
// and not a host.
INSTANTIATE_TEST_SUITE_P(
    Links, PairingParseErrorTest,
    ::testing::Values(
        ErrorCase{"token_of_11", "tessaron://connect?host=10.0.0.2&port=8090&token=abcDEF123-_", kIncomplete},
        ErrorCase{"token_missing", "tessaron://connect?host=10.0.0.2&port=8090", kIncomplete},
        ErrorCase{"token_empty", "tessaron://connect?host=10.0.0.2&port=8090&token=", kIncomplete},
        ErrorCase{"host_empty", "tessaron://connect?host=&port=8090&token=" + kToken12, kIncomplete},
        ErrorCase{"host_missing", "tessaron://connect?port=8090&token=" + kToken12, kIncomplete},
        ErrorCase{"port_missing", "tessaron://connect?host=10.0.0.2&token=" + kToken12, kIncomplete},
        ErrorCase{"port_not_numeric", "tessaron://connect?host=10.0.0.2&port=eighty&token=" + kToken12, kIncomplete},
        ErrorCase{"port_with_trailing_text", "tessaron://connect?host=10.0.0.2&port=8090x&token=" + kToken12,
                  kIncomplete},
        ErrorCase{"port_empty", "tessaron://connect?host=10.0.0.2&port=&token=" + kToken12, kIncomplete},
        ErrorCase{"port_out_of_range", "tessaron://connect?host=10.0.0.2&port=65536&token=" + kToken12, kIncomplete},
        ErrorCase{"port_negative", "tessaron://connect?host=10.0.0.2&port=-1&token=" + kToken12, kIncomplete},
        ErrorCase{"port_huge", "tessaron://connect?host=10.0.0.2&port=99999999999999999999&token=" + kToken12,
                  kIncomplete},
        ErrorCase{"no_query", "tessaron://connect", kIncomplete},
        ErrorCase{"broken_escape", "tessaron://connect?host=10.0.0.2&port=8090&token=abc%zzdefghijkl", kNotOurs},
        ErrorCase{"escaped_nul", "tessaron://connect?host=10.0.0.2&port=8090&token=abc%00defghijkl", kIncomplete},
        ErrorCase{"other_scheme", "https://connect?host=10.0.0.2&port=8090&token=" + kToken12, kNotOurs},
        ErrorCase{"other_host", "tessaron://pair?host=10.0.0.2&port=8090&token=" + kToken12, kNotOurs},
        ErrorCase{"no_host", "tessaron:connect?host=10.0.0.2&port=8090&token=" + kToken12, kNotOurs},
        ErrorCase{"plain_word", "hello", kNotOurs}, ErrorCase{"empty_text", "   ", kNotOurs},
        ErrorCase{"white_space_inside", "tessaron://con nect?host=10.0.0.2&port=8090&token=" + kToken12, kNotOurs}),
    [](const auto& info) { return std::string(info.param.name); });

// The comparison is of text, so it fixes the order host, port, token, transport, quality, which
// the parser itself does not depend on.
TEST(PairingUriTest, WifiLinkIsTheFivePairsInOrder) {
  const PairingInfo pairing{"192.168.1.20", 8090, kToken24, LinkTransport::wifi, "1080p30"};
  EXPECT_EQ(pairing.uri(),
            "tessaron://connect?host=192.168.1.20&port=8090&token=" + kToken24 + "&transport=wifi&quality=1080p30");
}

TEST(PairingUriTest, FingerprintComesLast) {
  const PairingInfo pairing{"192.168.1.20", 8090, kToken24, LinkTransport::wifi, "1080p30", kFingerprint};
  EXPECT_EQ(pairing.uri(), "tessaron://connect?host=192.168.1.20&port=8090&token=" + kToken24 +
                               "&transport=wifi&quality=1080p30&fp=" + kFingerprint);
}

TEST(PairingUriTest, QualityKeyLeftOutWhenAbsent) {
  const PairingInfo pairing{"127.0.0.1", 27383, kToken24, LinkTransport::usb, std::nullopt};
  const std::string uri = pairing.uri();
  EXPECT_EQ(uri, "tessaron://connect?host=127.0.0.1&port=27383&token=" + kToken24 + "&transport=usb");
  // One equals sign for each of host, port, token and transport; the token itself has none. An
  // empty "quality=" would make it five, and would read back as an empty quality, not an absent
  // one.
  EXPECT_EQ(std::count(uri.begin(), uri.end(), '='), 4);
}

// A space is written as "+", so a real plus must become "%2B" or it would read back as a space.
// The accented letter is written as its two UTF-8 bytes, C3 and A9. The token has exactly 12
// characters, so it is long enough for the parser in the second check.
TEST(PairingUriTest, ValuesAreQueryEncoded) {
  const PairingInfo pairing{"a b&c", 1, "tok=en/?#%+x", LinkTransport::wifi, "q\u00e9"};
  EXPECT_EQ(pairing.uri(),
            "tessaron://connect?host=a+b%26c&port=1&token=tok%3Den%2F%3F%23%25%2Bx&transport=wifi&quality=q%C3%A9");
  EXPECT_EQ(PairingInfo::parse(pairing.uri()), pairing);
}

TEST(PairingUriTest, WebsocketAddress) {
  const PairingInfo pairing{"192.168.1.20", 8090, kToken24, LinkTransport::wifi, "1080p30"};
  // Of the pairing, just host, port and token go into this address; the transport and the quality
  // are left out.
  EXPECT_EQ(pairing.websocketUri(), "ws://192.168.1.20:8090/ws?token=" + kToken24);
}

TEST(PairingUriTest, WebsocketAddressCannotBeBentByTheHost) {
  // The host comes from a scanned link; it must stay the host and not turn into a path or query.
  const PairingInfo pairing{"evil.lan/x?y#", 8090, kToken24, LinkTransport::wifi, std::nullopt};
  const std::string uri = pairing.websocketUri();
  // GLib splits the address first and then decodes its parts. The host therefore comes back whole
  // only if its slash, question mark and hash were escaped; a raw slash would have ended it at
  // "evil.lan".
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  ASSERT_NE(parsed, nullptr) << uri;
  EXPECT_STREQ(g_uri_get_host(parsed), "evil.lan/x?y#");
  EXPECT_EQ(g_uri_get_port(parsed), 8090);
  EXPECT_STREQ(g_uri_get_path(parsed), "/ws");
  g_uri_unref(parsed);
}

TEST(PairingRoundTripTest, ParseOfUriGivesThePairingBack) {
  // 64 characters, so an index taken modulo 64 reaches each of them but not the terminating zero.
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // A fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937 random(20261215);
  std::vector<std::optional<std::string>> qualities{std::nullopt, "720p", "4K"};
  // Adds each profile's id to an absent quality and two fixed texts.
  for (const CameraQualityProfile* profile : CameraQualityProfile::all()) qualities.emplace_back(profile->id);
  int checked = 0;
  for (int round = 0; round < 50; ++round) {
    for (const auto& quality : qualities) {
      for (LinkTransport transport : kLinkTransports) {
        PairingInfo pairing;
        pairing.host = std::to_string(random() % 256) + "." + std::to_string(random() % 256) + "." +
                       std::to_string(random() % 256) + "." + std::to_string(random() % 256);
        // Covers 0 to 65535, so port 0 has to survive the round trip too.
        pairing.port = static_cast<int>(random() % 65536);
        // Even rounds use 24 characters, odd rounds 12 to 41, which stays at or above the shortest
        // token that parse accepts.
        const std::size_t length = round % 2 == 0 ? 24 : 12 + random() % 30;
        for (std::size_t i = 0; i < length; ++i) pairing.token += kAlphabet[random() % 64];
        pairing.transport = transport;
        pairing.quality = quality;
        // Rounds 0, 3, 6 and so on carry a fingerprint, so links with and without one are both
        // covered, at even and odd token lengths.
        if (round % 3 == 0) pairing.fingerprint = kFingerprint;
        // Stops at the first mismatch and prints the link that caused it.
        ASSERT_EQ(PairingInfo::parse(pairing.uri()), pairing) << pairing.uri();
        ++checked;
      }
    }
  }
  // 50 rounds by 7 qualities (three listed and four profiles) by 2 transports make 700. A new
  // profile or transport changes the product and needs a new number here; an empty list cannot
  // pass unnoticed.
  EXPECT_EQ(checked, 50 * 7 * 2);
}

TEST(PairingPrintTest, PrintedFormLeavesTheTokenOut) {
  std::ostringstream out;
  out << PairingInfo{"10.0.0.2", 8090, kToken24, LinkTransport::wifi, std::nullopt};
  EXPECT_EQ(out.str().find(kToken24), std::string::npos);
  // Shows that the pairing was really printed, since empty output would also lack the token.
  EXPECT_NE(out.str().find("10.0.0.2"), std::string::npos);
}

}  // namespace
}  // namespace tessaron
