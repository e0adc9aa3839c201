// What both doors of the receiver (the endpoint with the camera page's door, and the cable's page
// door) do alike with a request: compare its token and refuse it.
#pragma once

#include <libsoup/soup.h>

#include <cstddef>
#include <string_view>

namespace tessaron {

// Runs in time that depends only on the presented token's length, never on where it differs.
inline bool sameToken(std::string_view presented, std::string_view expected) {
  if (expected.empty()) return false;
  unsigned difference = presented.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < presented.size(); ++i) {
    difference |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(expected[i % expected.size()]);
  }
  return difference == 0;
}

// Every refusal looks the same: 401 with an empty body, and the connection closed.
inline void refuseUpgrade(SoupServerMessage* message) {
  soup_server_message_set_status(message, SOUP_STATUS_UNAUTHORIZED, nullptr);
  soup_server_message_set_response(message, nullptr, SOUP_MEMORY_STATIC, nullptr, 0);
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
}

}  // namespace tessaron
