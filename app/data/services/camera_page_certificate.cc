#include "data/services/camera_page_certificate.h"

#include <arpa/inet.h>
#include <glib/gstdio.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "tessaron/platform/errors.h"
#include "tessaron/platform/log.h"

namespace tessaron {
namespace {

constexpr const char* kCommonName = "Tessaron Receiver";
// A phone whose clock runs a little behind must not see a certificate from the future.
constexpr std::chrono::hours kBackdate{1};

struct CertificateDeleter {
  void operator()(gnutls_x509_crt_t crt) const { gnutls_x509_crt_deinit(crt); }
};
struct KeyDeleter {
  void operator()(gnutls_x509_privkey_t key) const { gnutls_x509_privkey_deinit(key); }
};
using CertificatePtr = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CertificateDeleter>;
using KeyPtr = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, KeyDeleter>;

// Wipes the key's text before the memory goes back.
struct Pem {
  std::string text;
  ~Pem() { gnutls_memset(text.data(), 0, text.size()); }
};

void check(int result) {
  if (result < 0) {
    debugLog(std::string("Camera page certificate: ") + gnutls_strerror(result));
    throw Exception(CameraPageCertificates::kUnavailable);
  }
}

std::optional<std::array<unsigned char, 4>> ipv4Bytes(const std::string& address) {
  std::array<unsigned char, 4> bytes{};
  if (inet_pton(AF_INET, address.c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

std::string exported(gnutls_datum_t& datum) {
  std::string text(reinterpret_cast<const char*>(datum.data), datum.size);
  gnutls_memset(datum.data, 0, datum.size);
  gnutls_free(datum.data);
  return text;
}

void makeCertificate(const std::array<unsigned char, 4>& address, CameraPageCertificates::Clock::time_point now,
                     Pem& pem) {
  gnutls_x509_privkey_t rawKey = nullptr;
  check(gnutls_x509_privkey_init(&rawKey));
  KeyPtr key(rawKey);
  check(gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0));

  gnutls_x509_crt_t rawCertificate = nullptr;
  check(gnutls_x509_crt_init(&rawCertificate));
  CertificatePtr certificate(rawCertificate);
  check(gnutls_x509_crt_set_version(certificate.get(), 3));
  std::array<unsigned char, 16> serial{};
  check(gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size()));
  serial[0] &= 0x7f;  // a positive number, as RFC 5280 wants
  check(gnutls_x509_crt_set_serial(certificate.get(), serial.data(), serial.size()));
  const auto seconds = [](CameraPageCertificates::Clock::time_point t) {
    return static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  };
  check(gnutls_x509_crt_set_activation_time(certificate.get(), seconds(now - kBackdate)));
  check(gnutls_x509_crt_set_expiration_time(certificate.get(), seconds(now + CameraPageCertificates::kLifetime)));
  check(gnutls_x509_crt_set_dn_by_oid(certificate.get(), GNUTLS_OID_X520_COMMON_NAME, 0, kCommonName,
                                      std::strlen(kCommonName)));
  check(gnutls_x509_crt_set_key(certificate.get(), key.get()));
  check(gnutls_x509_crt_set_subject_alt_name(certificate.get(), GNUTLS_SAN_IPADDRESS, address.data(), address.size(),
                                             GNUTLS_FSAN_SET));
  check(gnutls_x509_crt_set_basic_constraints(certificate.get(), 0, -1));
  check(gnutls_x509_crt_set_key_usage(certificate.get(), GNUTLS_KEY_DIGITAL_SIGNATURE));
  check(gnutls_x509_crt_set_key_purpose_oid(certificate.get(), GNUTLS_KP_TLS_WWW_SERVER, 0));
  std::array<unsigned char, 64> keyId{};
  size_t keyIdSize = keyId.size();
  check(gnutls_x509_crt_get_key_id(certificate.get(), 0, keyId.data(), &keyIdSize));
  check(gnutls_x509_crt_set_subject_key_id(certificate.get(), keyId.data(), keyIdSize));
  check(gnutls_x509_crt_sign2(certificate.get(), certificate.get(), key.get(), GNUTLS_DIG_SHA256, 0));

  gnutls_datum_t certificateText{};
  check(gnutls_x509_crt_export2(certificate.get(), GNUTLS_X509_FMT_PEM, &certificateText));
  pem.text = exported(certificateText);
  gnutls_datum_t keyText{};
  check(gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &keyText));
  pem.text += exported(keyText);
}

// True when the stored text holds a certificate for the address with time left, and its own key.
bool stillGood(const Pem& pem, const std::array<unsigned char, 4>& address,
               CameraPageCertificates::Clock::time_point now) {
  const gnutls_datum_t datum{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.text.data())),
                             static_cast<unsigned>(pem.text.size())};
  gnutls_x509_crt_t rawCertificate = nullptr;
  if (gnutls_x509_crt_init(&rawCertificate) < 0) return false;
  CertificatePtr certificate(rawCertificate);
  if (gnutls_x509_crt_import(certificate.get(), &datum, GNUTLS_X509_FMT_PEM) < 0) return false;
  gnutls_x509_privkey_t rawKey = nullptr;
  if (gnutls_x509_privkey_init(&rawKey) < 0) return false;
  KeyPtr key(rawKey);
  if (gnutls_x509_privkey_import(key.get(), &datum, GNUTLS_X509_FMT_PEM) < 0) return false;

  const auto endsAt =
      CameraPageCertificates::Clock::from_time_t(gnutls_x509_crt_get_expiration_time(certificate.get()));
  if (endsAt - CameraPageCertificates::kRenewalMargin <= now) return false;
  if (gnutls_x509_crt_check_ip(certificate.get(), address.data(), address.size(), 0) == 0) return false;

  std::array<unsigned char, 64> certificateKeyId{};
  std::array<unsigned char, 64> keyId{};
  size_t certificateKeyIdSize = certificateKeyId.size();
  size_t keyIdSize = keyId.size();
  if (gnutls_x509_crt_get_key_id(certificate.get(), 0, certificateKeyId.data(), &certificateKeyIdSize) < 0)
    return false;
  if (gnutls_x509_privkey_get_key_id(key.get(), 0, keyId.data(), &keyIdSize) < 0) return false;
  return certificateKeyIdSize == keyIdSize && std::memcmp(certificateKeyId.data(), keyId.data(), keyIdSize) == 0;
}

bool readStored(const std::string& path, Pem& pem) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return false;
  pem.text.assign(contents, length);
  gnutls_memset(contents, 0, length);
  g_free(contents);
  return true;
}

void store(const std::string& directory, const std::string& path, const Pem& pem) {
  if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
    debugLog("Camera page certificate: the folder " + directory + " cannot be made.");
    throw Exception(CameraPageCertificates::kUnavailable);
  }
  GError* error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), pem.text.data(), static_cast<gssize>(pem.text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    debugLog(std::string("Camera page certificate: ") + error->message);
    g_error_free(error);
    throw Exception(CameraPageCertificates::kUnavailable);
  }
}

}  // namespace

CameraPageCertificates::CameraPageCertificates(std::string directory) : directory_(std::move(directory)) {
  if (directory_.empty()) {
    gchar* path = g_build_filename(g_get_user_data_dir(), "com.vantrelo.tessaron", "certificates", nullptr);
    directory_ = path;
    g_free(path);
  }
}

std::string CameraPageCertificates::pathFor(const std::string& address) const {
  return directory_ + "/camera-page-" + address + ".pem";
}

GObjectPtr<GTlsCertificate> CameraPageCertificates::forAddress(const std::string& address,
                                                               Clock::time_point now) const {
  const auto bytes = ipv4Bytes(address);
  // The address becomes part of a file name: only a well-formed IPv4 address may.
  if (!bytes) throw Exception(kUnavailable);
  const std::string path = pathFor(address);
  Pem pem;
  if (!readStored(path, pem) || !stillGood(pem, *bytes, now)) {
    makeCertificate(*bytes, now, pem);
    store(directory_, path, pem);
  }
  GError* error = nullptr;
  auto certificate = GObjectPtr<GTlsCertificate>::adopt(g_tls_certificate_new_from_pem(pem.text.c_str(), -1, &error));
  if (!certificate) {
    debugLog(std::string("Camera page certificate: ") + (error ? error->message : "unreadable"));
    if (error) g_error_free(error);
    throw Exception(kUnavailable);
  }
  return certificate;
}

}  // namespace tessaron
