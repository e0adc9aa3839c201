/*
 * Reads the engine's switches from numbered environment variables, once for the shared instance,
 * and looks them up by name.
 */
#include "tessaron/engine/switches.h"

#include <cstdlib>
#include <string>

namespace tessaron::engine {

EngineSwitches EngineSwitches::fromEnvironment() {
  EngineSwitches switches;
  const char* count = std::getenv("TESSARON_ENGINE_SWITCHES");
  if (!count) return switches;
  int n = std::atoi(count);
  for (int i = 1; i <= n; ++i) {
    const char* text = std::getenv(("TESSARON_ENGINE_SWITCH_" + std::to_string(i)).c_str());
    // A gap in the numbering is skipped and does not end the loop.
    if (!text || !*text) continue;
    std::string entry(text);
    auto eq = entry.find('=');
    if (eq == std::string::npos) {
      switches.values_[entry] = "";
    } else {
      // Splits at the first equals sign: size=a=b is stored as size with the value a=b. A later
      // switch of the same name wins.
      switches.values_[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  return switches;
}

const EngineSwitches& EngineSwitches::shared() {
  // Read once, when the engine first asks.
  static const EngineSwitches switches = fromEnvironment();
  return switches;
}

// No value means the switch was not given; an empty string means it was given without one.
std::optional<std::string> EngineSwitches::value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tessaron::engine
