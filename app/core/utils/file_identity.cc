/*
 * Joins a path with its stat fields; stat follows symbolic links, so a link reports its target's
 * device, inode, size and time.
 */
#include "core/utils/file_identity.h"

#include <sys/stat.h>

namespace tessaron {

std::string fileIdentity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return path + "|" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "|" +
         std::to_string(info.st_size) + "|" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec);
}

}  // namespace tessaron
