// The process's DTLS certificate: made once, named by every offer and answer of this process, and
// the fingerprint check a camera applies to an offer.
#include "tessaron/webrtc/dtls_certificate.h"

#include <gtest/gtest.h>

#include <regex>

#include "data/services/webrtc_service.h"
#include "tessaron/testing/async_test.h"

namespace tessaron::testing {
namespace {

using webrtc::descriptionProvesFingerprint;

// The first awaited certificate is the reference for every later check: a second request must give
// an equal one, and a real offer must carry its hash.
TEST(DtlsCertificateTest, IsMadeOnceAndEveryOfferNamesIt) {
  auto first = webrtc::processDtlsCertificate();
  auto certificate = await(first);
  // Stops here if there is no PEM certificate, since the hash comparison below would then mean
  // nothing.
  ASSERT_NE(certificate->pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  EXPECT_EQ(webrtc::sha256OfPemCertificate(certificate->pem), certificate->sha256);
  auto second = webrtc::processDtlsCertificate();
  EXPECT_EQ(await(second), certificate);

  WebRtcService service;
  await(service.createPeer(nullptr, nullptr, nullptr));
  // The offer can only be made once the peer exists, and its text is kept so that a failed check
  // can print it.
  const std::string offer = await(service.makeOffer()).sdp;
  EXPECT_TRUE(descriptionProvesFingerprint(offer, certificate->sha256)) << offer;
  EXPECT_EQ(await(service.certificateFingerprint()), certificate->sha256);
  await(service.close());
}

// A description with one session-level fingerprint of `value`, and media sections with `media`.
std::string description(const std::string& value, const std::vector<std::string>& media = {}) {
  // An empty `value` leaves out the session line, and an empty entry in `media` still adds its
  // section, just without a fingerprint.
  std::string sdp = "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  if (!value.empty()) sdp += "a=fingerprint:" + value + "\r\n";
  for (const auto& line : media) {
    sdp += "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n";
    if (!line.empty()) sdp += "a=fingerprint:" + line + "\r\n";
  }
  return sdp;
}

std::array<std::uint8_t, 32> counting() {
  std::array<std::uint8_t, 32> bytes{};
  // The product passes 255 from i = 29 on and wraps: 29 * 9 = 261 is stored as 5. As 9 is odd, all
  // 32 bytes still differ, so a swapped or shifted byte would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 9);
  return bytes;
}

std::string hex(const std::array<std::uint8_t, 32>& bytes, bool upper = true) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Two hex digits and the terminating null fit in four chars.
    char part[4];
    std::snprintf(part, sizeof part, upper ? "%02X" : "%02x", bytes[i]);
    // Colons go between bytes only, so 32 bytes give 64 digits and 31 colons, 95 characters.
    if (i) text += ':';
    text += part;
  }
  return text;
}

struct ProofCase {
  const char* name;
  std::string sdp;
  bool proves;
};

// GoogleTest finds this by argument lookup and prints the short name instead of the whole
// description.
void PrintTo(const ProofCase& c, std::ostream* out) { *out << c.name; }

class FingerprintProofTest : public ::testing::TestWithParam<ProofCase> {};

TEST_P(FingerprintProofTest, ProvesOnlyTheNamedCertificate) {
  // The expected hash is the same for each case; only the description varies.
  EXPECT_EQ(descriptionProvesFingerprint(GetParam().sdp, counting()), GetParam().proves) << GetParam().sdp;
}

std::array<std::uint8_t, 32> oneByteChanged() {
  auto bytes = counting();
  // Flips the lowest bit of the last byte, 0x17 to 0x16, so a comparison that stops early would
  // wrongly match.
  bytes[31] ^= 1;
  return bytes;
}

// One matching SHA-256 value proves the certificate at either level, but a differing value or
// another hash beside it spoils the proof. The cuts fall on byte ends: 59 characters are 20 bytes,
// the length of a SHA-1 hash, and 92 are 31 bytes, one short of SHA-256.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, FingerprintProofTest,
    ::testing::Values(
        ProofCase{"session_level", description("sha-256 " + hex(counting())), true},
        ProofCase{"media_level_in_lower_case", description("", {"SHA-256 " + hex(counting(), false)}), true},
        ProofCase{"every_section_the_same", description("sha-256 " + hex(counting()), {"sha-256 " + hex(counting())}),
                  true},
        ProofCase{"none_named", description(""), false},
        ProofCase{"one_byte_changed", description("sha-256 " + hex(oneByteChanged())), false},
        ProofCase{"one_section_of_another_certificate",
                  description("", {"sha-256 " + hex(counting()), "sha-256 " + hex(oneByteChanged())}), false},
        ProofCase{"another_hash", description("sha-1 " + hex(counting()).substr(0, 59)), false},
        ProofCase{"another_hash_beside_it", description("sha-256 " + hex(counting()), {"sha-512 " + hex(counting())}),
                  false},
        ProofCase{"truncated", description("sha-256 " + hex(counting()).substr(0, 92)), false},
        ProofCase{"one_byte_too_many", description("sha-256 " + hex(counting()) + ":00"), false},
        ProofCase{"no_value", description("sha-256"), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaron::testing
