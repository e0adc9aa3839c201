// The process's DTLS certificate: the one every webrtcbin transport of this process presents.
//
// GStreamer's DTLS elements share one generated certificate per process and make it (an RSA key,
// 100–300 ms) when the first of them is created. Made ahead on a worker thread, the first peer after
// a join no longer waits for it, and the receiver can name its fingerprint before anyone joins.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessaron/platform/future.h"

namespace tessaron::webrtc {

struct DtlsCertificate {
  // Certificate and private key, as the DTLS elements hand them out.
  std::string pem;
  // SHA-256 of the certificate's DER form, as "a=fingerprint:sha-256" names it.
  std::array<std::uint8_t, 32> sha256{};
};

// Starts making the certificate on first call; later calls give the same one. The worker is joined
// before the process's crypto library is torn down at exit.
Future<std::shared_ptr<const DtlsCertificate>> processDtlsCertificate();

// SHA-256 of the first certificate of a PEM text; nothing when it holds none.
std::optional<std::array<std::uint8_t, 32>> sha256OfPemCertificate(std::string_view pem);

// True when the description names at least one DTLS fingerprint and every one of them is SHA-256
// and equal to `fingerprint`: a description that names another hash, or none, proves nothing.
bool descriptionProvesFingerprint(std::string_view sdp, const std::array<std::uint8_t, 32>& fingerprint);

}  // namespace tessaron::webrtc
