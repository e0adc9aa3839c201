/*
 * Makes the process's DTLS certificate once, on a worker thread, and gives each caller a future of
 * the same result: the PEM text and its SHA-256 digest. The digest comes from
 * sha256OfPemCertificate, and descriptionProvesFingerprint compares such a digest with the
 * fingerprints in a session description. The shared maker pointer is read and set without a lock,
 * so processDtlsCertificate must be called from one thread.
 */
#include "tessaron/webrtc/dtls_certificate.h"

#include <glib.h>
#include <gst/gst.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <thread>

#include "tessaron/platform/log.h"
#include "tessaron/platform/text.h"
#include "tessaron/webrtc/media_stream.h"
#include "tessaron/webrtc/webrtc_plugin.h"

namespace tessaron::webrtc {

namespace {

using CertificatePtr = std::shared_ptr<const DtlsCertificate>;

// The worker gets a copy of the completer; both copies lead to one result, so futures can be taken
// here before or after it is done.
struct Maker {
  Completer<CertificatePtr> done;
  std::thread worker;
};

// Never destroyed: a joinable std::thread destroyed at exit would end the process.
Maker* maker = nullptr;

void joinWorkerAtExit() {
  if (maker && maker->worker.joinable()) maker->worker.join();
}

void makeCertificate(Completer<CertificatePtr> done) {
  const gint64 started = g_get_monotonic_time();
  // Creating any DTLS decoder makes the process's shared certificate; its "pem" is that certificate.
  GstElement* decoder = gst_element_factory_make("dtlsdec", nullptr);
  if (!decoder) {
    done.completeError(MediaException("NotSupportedError", "The DTLS element is not installed."));
    return;
  }
  // A new element has a floating reference. Sinking it makes it ours, so the unref below really
  // frees the decoder.
  gst_object_ref_sink(decoder);
  gchar* pem = nullptr;
  g_object_get(decoder, "pem", &pem, nullptr);
  gst_object_unref(decoder);
  auto certificate = std::make_shared<DtlsCertificate>();
  // A missing PEM becomes an empty text, which has no certificate markers and so ends in the error
  // below.
  certificate->pem = pem ? pem : "";
  g_free(pem);
  const auto digest = sha256OfPemCertificate(certificate->pem);
  if (!digest) {
    done.completeError(MediaException("OperationError", "The DTLS certificate could not be read."));
    return;
  }
  certificate->sha256 = *digest;
  debugLog("DTLS certificate made in " + std::to_string((g_get_monotonic_time() - started) / 1000) + " ms");
  done.complete(CertificatePtr(std::move(certificate)));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "AB:CD:…" with exactly 32 bytes.
std::optional<std::array<std::uint8_t, 32>> parseHexFingerprint(std::string_view text) {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Refuses a 33rd byte and a lone last digit before either is read.
    if (count == bytes.size() || i + 1 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "AB" gives 10 * 16 + 11 = 171.
    bytes[count++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
    if (i < text.size()) {
      if (text[i] != ':') return std::nullopt;
      ++i;
      // A colon must be followed by another byte, so a trailing one is refused.
      if (i == text.size()) return std::nullopt;
    }
  }
  if (count != bytes.size()) return std::nullopt;
  return bytes;
}

}  // namespace

Future<CertificatePtr> processDtlsCertificate() {
  // The maker stays for the life of the process, so a failure is kept as well: later callers get
  // the same error and no second attempt is made.
  if (!maker) {
    ensureMediaEngine();
    // OpenSSL starts here, with everything the DTLS elements ask for, rather than on the worker:
    // its clean-up at exit is then registered before ours, so the worker is joined before it.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_LOAD_CONFIG,
                     nullptr);
    maker = new Maker;
    std::atexit(joinWorkerAtExit);
    maker->worker = std::thread(makeCertificate, maker->done);
  }
  return maker->done.future();
}

// The digest is taken over the decoded DER bytes, as certificate fingerprints are, and not over
// the PEM text. Only the first certificate in the text counts.
std::optional<std::array<std::uint8_t, 32>> sha256OfPemCertificate(std::string_view pem) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  const std::size_t begin = pem.find(kBegin);
  if (begin == std::string_view::npos) return std::nullopt;
  const std::size_t body = begin + kBegin.size();
  const std::size_t end = pem.find(kEnd, body);
  if (end == std::string_view::npos) return std::nullopt;
  std::string base64;
  // Line breaks and blanks are dropped, so the same certificate wrapped differently gives the same
  // digest.
  for (char c : pem.substr(body, end - body)) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') base64 += c;
  }
  if (base64.empty()) return std::nullopt;
  gsize length = 0;
  guchar* der = g_base64_decode(base64.c_str(), &length);
  if (!der || length == 0) {
    g_free(der);
    return std::nullopt;
  }
  std::array<std::uint8_t, 32> digest{};
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, der, static_cast<gssize>(length));
  // Passed in as the room available and set to the length written; SHA-256 fills all 32 bytes.
  gsize digestLength = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &digestLength);
  g_checksum_free(checksum);
  g_free(der);
  return digest;
}

// Every fingerprint line has to match, whether it stands at session or media level. One with
// another hash, a malformed value or a different digest makes the answer false, and so does a
// description with no such line.
bool descriptionProvesFingerprint(std::string_view sdp, const std::array<std::uint8_t, 32>& fingerprint) {
  static constexpr std::string_view kAttribute = "a=fingerprint:";
  bool seen = false;
  while (!sdp.empty()) {
    // The last line may lack a newline: find then gives npos, and the minimum takes the whole
    // rest. The clamp two lines below keeps end + 1 from passing the end of the text.
    const std::size_t end = std::min(sdp.find('\n'), sdp.size());
    std::string_view line = trim(sdp.substr(0, end));
    sdp.remove_prefix(std::min(end + 1, sdp.size()));
    if (!line.starts_with(kAttribute)) continue;
    line.remove_prefix(kAttribute.size());
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    // Copied because the comparison needs a terminated string. It ignores case, so "SHA-256" is
    // accepted too.
    const std::string hash(line.substr(0, space));
    if (g_ascii_strcasecmp(hash.c_str(), "sha-256") != 0) return false;
    const auto named = parseHexFingerprint(trim(line.substr(space + 1)));
    if (!named || *named != fingerprint) return false;
    seen = true;
  }
  return seen;
}

}  // namespace tessaron::webrtc
