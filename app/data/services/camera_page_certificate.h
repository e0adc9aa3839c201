// The receiver's own TLS certificate for the phone browser's camera page: self-signed, one per local
// address, kept in the user's data folder so a phone that accepted it once is not asked again.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <string>

#include "tessaron/platform/gobject_ptr.h"

namespace tessaron {

class CameraPageCertificates {
 public:
  using Clock = std::chrono::system_clock;
  // Browsers distrust server certificates that claim a longer life.
  static constexpr std::chrono::hours kLifetime{397 * 24};
  // A certificate this close to its end is replaced before a phone can see it expire.
  static constexpr std::chrono::hours kRenewalMargin{24};
  static constexpr const char* kUnavailable = "The secure page for the phone's browser could not be prepared.";

  // directory: where the certificates live; empty for <user data>/com.vantrelo.tessaron/certificates.
  explicit CameraPageCertificates(std::string directory = {});

  // The stored certificate for the IPv4 address while it is readable, names the address and has
  // time left; otherwise a new one, stored readable by this user only. Fails with kUnavailable.
  GObjectPtr<GTlsCertificate> forAddress(const std::string& address, Clock::time_point now = Clock::now()) const;

  // The file that holds the certificate and key of the address.
  std::string pathFor(const std::string& address) const;

 private:
  std::string directory_;
};

}  // namespace tessaron
