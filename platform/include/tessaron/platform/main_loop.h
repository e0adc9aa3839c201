// The one loop everything runs on.
#pragma once

#include <functional>

namespace tessaron {

// True on the thread that owns the program's main loop.
bool isMainThread();
// Runs fn on the main loop at its next turn; callable from any thread.
void runOnMainLoop(std::function<void()> fn);

}  // namespace tessaron
