/*
 * Looks up a key in a value that holds a map; the result points into that map, or is null.
 */
#include "tessaron/engine/value.h"

namespace tessaron::engine {

const Value* Value::find(const std::string& key) const {
  const auto* map = getIf<ValueMap>();
  if (!map) return nullptr;
  auto it = map->find(key);
  return it == map->end() ? nullptr : &it->second;
}

}  // namespace tessaron::engine
