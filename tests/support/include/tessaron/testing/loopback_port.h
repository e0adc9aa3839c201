// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
#pragma once

namespace tessaron::testing {

int freeLoopbackPort();

}  // namespace tessaron::testing
