#include "tessaron/platform/log.h"

#include <glib.h>

#include <optional>

namespace tessaron {
namespace {

// The query key as a URI parser reads it: "+" is a space, percent escapes decoded. Absent when it
// cannot be decoded.
std::optional<std::string> decodeQueryKey(std::string raw) {
  for (char& c : raw) {
    if (c == '+') c = ' ';
  }
  char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
  if (!decoded) return std::nullopt;
  std::string result(decoded);
  g_free(decoded);
  return result;
}

}  // namespace

void debugLog(std::string_view message) {
  g_log("Tessaron", G_LOG_LEVEL_DEBUG, "%.*s", static_cast<int>(message.size()), message.data());
}

bool debugLoggingEnabled() { return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, "Tessaron"); }

void warningLog(std::string_view message) {
  g_log("Tessaron", G_LOG_LEVEL_WARNING, "%.*s", static_cast<int>(message.size()), message.data());
}

std::string maskQueryParameter(std::string_view link, std::string_view key) {
  auto query = link.find('?');
  if (query == std::string_view::npos) return std::string(link);
  auto fragment = link.find('#', query);
  if (fragment == std::string_view::npos) fragment = link.size();
  std::string out(link.substr(0, query + 1));
  std::size_t pos = query + 1;
  while (true) {
    auto end = link.find('&', pos);
    if (end == std::string_view::npos || end > fragment) end = fragment;
    std::string_view pair = link.substr(pos, end - pos);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos) {
      // Keys are compared decoded, as the link's reader sees them; an undecodable key is masked too.
      auto decoded = decodeQueryKey(std::string(pair.substr(0, eq)));
      if (!decoded || *decoded == key) {
        out.append(pair.substr(0, eq)).append("=***");
      } else {
        out.append(pair);
      }
    } else {
      out.append(pair);
    }
    if (end >= fragment) break;
    out += '&';
    pos = end + 1;
  }
  out.append(link.substr(fragment));
  return out;
}

}  // namespace tessaron
