// Engine switches, read once from the environment when the engine starts:
// TESSARON_ENGINE_SWITCHES is the count, TESSARON_ENGINE_SWITCH_<n> (1-based) one switch each,
// written "name" or "name=value".
#pragma once

#include <map>
#include <optional>
#include <string>

namespace tessaron::engine {

// Turns off the newer GPU video renderer; video is then drawn with the software (Cairo) path.
inline constexpr const char* kDisableGpuVideoRendererSwitch = "disable-gpu-video-renderer";

class EngineSwitches {
 public:
  static const EngineSwitches& shared();
  static EngineSwitches fromEnvironment();

  bool has(const std::string& name) const { return values_.count(name) > 0; }
  std::optional<std::string> value(const std::string& name) const;

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace tessaron::engine
