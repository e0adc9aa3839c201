// A private directory for one test, removed with everything in it when the object goes.
#pragma once

#include <string>

namespace tessaron::testing {

class ScratchDirectory {
 public:
  // Made under $TMPDIR (or /tmp) with a name that starts with the prefix.
  explicit ScratchDirectory(const std::string& prefix = "tessaron-test");
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string file(const std::string& relative) const;

 private:
  std::string path_;
};

// Removes a file or a directory tree without following symbolic links; false when something could
// not be removed. Nothing happens for a path that does not exist.
bool removeTree(const std::string& path);

}  // namespace tessaron::testing
