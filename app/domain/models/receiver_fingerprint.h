// The text form of a receiver's DTLS certificate fingerprint in a pairing link (`fp`): its SHA-256
// in URL-safe Base64 without padding (43 characters).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaron {

using Sha256Digest = std::array<std::uint8_t, 32>;

std::string encodeFingerprint(const Sha256Digest& digest);
// Nothing unless the text is exactly 43 characters of that alphabet naming 32 bytes.
std::optional<Sha256Digest> decodeFingerprint(std::string_view text);

}  // namespace tessaron
