// Debug logging: silent unless G_MESSAGES_DEBUG names "Tessaron" (or "all").
#pragma once

#include <string>
#include <string_view>

namespace tessaron {

void debugLog(std::string_view message);

// Whether debug messages are written at all; worth asking before work done only for them.
bool debugLoggingEnabled();

// A fault the user did not cause and the program survives; always written.
void warningLog(std::string_view message);

// The link with the value of each named query parameter replaced by "***", so that a token never
// reaches a log.
std::string maskQueryParameter(std::string_view link, std::string_view key);

}  // namespace tessaron
