/*
 * Pins down the text form of a receiver fingerprint: a 32-byte digest is written as 43 characters
 * of unpadded URL-safe base64. One fixed digest and its known text drive both directions, and the
 * parameterised cases show near misses of that text, plus the empty one, decoding to no value.
 */
#include "domain/models/receiver_fingerprint.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tessaron {
namespace {

Sha256Digest countingBytes() {
  Sha256Digest digest{};
  std::iota(digest.begin(), digest.end(), std::uint8_t{0});
  return digest;
}

TEST(ReceiverFingerprintTest, UrlSafeBase64WithoutPadding) {
  EXPECT_EQ(encodeFingerprint(countingBytes()), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  // Three 0xfb bytes split into the 6-bit values 62, 63, 47 and 59, so both characters that differ
  // between the alphabets come up.
  Sha256Digest high{};
  high.fill(0xfb);
  // 0xfb… is where the standard alphabet's "+" and "/" would appear.
  const std::string text = encodeFingerprint(high);
  EXPECT_EQ(text.size(), 43u);
  EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
  EXPECT_EQ(decodeFingerprint(text), high);
}

TEST(ReceiverFingerprintTest, DecodesWhatItEncodes) {
  EXPECT_EQ(decodeFingerprint("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"), countingBytes());
}

struct Refused {
  const char* name;
  std::string text;
};

class RefusedFingerprintTest : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedFingerprintTest, IsNoFingerprint) { EXPECT_FALSE(decodeFingerprint(GetParam().text).has_value()); }

// The 43 characters carry 258 bits for 256 bits of digest, so the last two must be zero: a final 8
// is 111100, while 9 is 111101 and would be a second spelling of the same bytes.
INSTANTIATE_TEST_SUITE_P(Texts, RefusedFingerprintTest,
                         ::testing::Values(Refused{"empty", ""},
                                           Refused{"one_short", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh"},
                                           Refused{"padded", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},
                                           Refused{"standard_alphabet", "+AECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"},
                                           Refused{"unused_bits_set", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9"},
                                           Refused{"white_space", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdH h8"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaron
