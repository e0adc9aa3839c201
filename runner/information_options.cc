/*
 * Scans the arguments from left to right and returns a ready text at the first exact match,
 * leaving the printing and the exit status to the caller.
 */
#include "information_options.h"

#include <cstring>

namespace tessaron::runner {
namespace {

constexpr const char* kHelpText =
    "Usage: tessaron-desktop [PAIRING-LINK]\n"
    "Use a phone as a camera for this computer.\n"
    "\n"
    "Opens the Tessaron window. With a pairing link (tessaron://connect?...), Tessaron offers to\n"
    "connect to that receiver as its camera; a link given while Tessaron is open goes to the open\n"
    "window.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n";

}  // namespace

std::optional<std::string> requestedInformation(const char* const* arguments) {
  for (const char* const* argument = arguments; argument && *argument; ++argument) {
    // Whatever follows is not an option: "-- --help" yields nothing, while "--help --" yields the
    // help text.
    if (std::strcmp(*argument, "--") == 0) break;
    if (std::strcmp(*argument, "--help") == 0 || std::strcmp(*argument, "-h") == 0) return kHelpText;
    // The literals are joined at compile time, so TESSARON_VERSION must itself be a string
    // literal.
    if (std::strcmp(*argument, "--version") == 0) return "tessaron-desktop (Tessaron) " TESSARON_VERSION "\n";
  }
  return std::nullopt;
}

}  // namespace tessaron::runner
