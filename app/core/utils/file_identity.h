// What tells one version of a file from the next under the same name: a picture replaced by another
// of the same type keeps its path, but a new file (a new inode, a new time) takes it.
#pragma once

#include <string>

namespace tessaron {

// Empty when the file cannot be read.
std::string fileIdentity(const std::string& path);

}  // namespace tessaron
