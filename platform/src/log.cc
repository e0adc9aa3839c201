#include "tessaron/platform/log.h"

#include <glib.h>

namespace tessaron {

void debugLog(std::string_view message) {
  g_log("Tessaron", G_LOG_LEVEL_DEBUG, "%.*s", static_cast<int>(message.size()), message.data());
}

std::string maskQueryParameter(std::string_view link, std::string_view key) {
  std::string out(link);
  auto query = out.find('?');
  if (query == std::string::npos) return out;
  std::size_t pos = query + 1;
  while (pos <= out.size()) {
    auto end = out.find_first_of("&#", pos);
    if (end == std::string::npos) end = out.size();
    auto eq = out.find('=', pos);
    if (eq != std::string::npos && eq < end && std::string_view(out).substr(pos, eq - pos) == key) {
      out.replace(eq + 1, end - eq - 1, "***");
      end = eq + 4;
    }
    if (end >= out.size() || out[end] == '#') break;
    pos = end + 1;
  }
  return out;
}

}  // namespace tessaron
