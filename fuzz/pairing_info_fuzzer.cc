// Any text fed to the pairing link reader either fails with a format error or gives a pairing whose
// own link reads back to the same pairing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "domain/models/pairing_info.h"
#include "tessaron/platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tessaron::PairingInfo pairing;
  try {
    pairing = tessaron::PairingInfo::parse(text);
  } catch (const tessaron::FormatException&) {
    return 0;
  }
  if (pairing.host.empty() || pairing.token.size() < tessaron::PairingInfo::kMinimumTokenLength) std::abort();
  if (pairing.port < 0 || pairing.port > 65535) std::abort();
  const tessaron::PairingInfo again = tessaron::PairingInfo::parse(pairing.uri());
  if (!(again == pairing)) std::abort();
  (void)pairing.websocketUri();
  return 0;
}
