// The native sides of the program's own channels register themselves here (a static object per
// side in libtessaron_native.so); the engine installs them all when it loads the application.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tessaron/engine/host.h"

namespace tessaron::engine {

struct NativeSide {
  std::string name;
  std::function<void(Host&)> install;
};

// Every native side linked into the process.
std::vector<NativeSide>& nativeSides();

class NativeSideRegistration {
 public:
  NativeSideRegistration(std::string name, std::function<void(Host&)> install) {
    nativeSides().push_back({std::move(name), std::move(install)});
  }
};

}  // namespace tessaron::engine
