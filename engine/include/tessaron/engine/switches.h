// Engine switches, read once from the environment when the engine starts:
// TESSARON_ENGINE_SWITCHES is the count, TESSARON_ENGINE_SWITCH_<n> (1-based) one switch each,
// written "name" or "name=value".
#pragma once

#include <map>
#include <optional>
#include <string>

namespace tessaron::engine {

// Set by the runner before the engine starts to keep video on the software (Cairo) path. Video has
// no other path, so nothing in the engine reads it.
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
