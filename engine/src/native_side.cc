/*
 * Holds the process's one list of native sides, created on first use so that static registrations
 * can add to it in any order.
 */
#include "tessaron/engine/native_side.h"

namespace tessaron::engine {

std::vector<NativeSide>& nativeSides() {
  static std::vector<NativeSide> sides;
  return sides;
}

}  // namespace tessaron::engine
