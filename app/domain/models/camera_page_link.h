// The address a phone's browser opens for the receiver's camera page. The token rides in the
// fragment, which a browser never sends in a request, so no request line or log ever holds it.
#pragma once

#include <string>
#include <string_view>

#include "domain/models/pairing_info.h"

namespace tessaron {

// origin + "/#t=TOKEN&q=QUALITY&fp=FINGERPRINT" (each of "&q=…" and "&fp=…" only when the pairing
// names one).
std::string cameraPageLink(std::string_view origin, const PairingInfo& pairing);

}  // namespace tessaron
