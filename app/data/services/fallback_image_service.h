// The still picture the receiver shows when no camera frame arrives: picked by the user, kept as
// the program's own copy in its data directory.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/platform/future.h"

namespace tessaron {

class FallbackImageService {
 public:
  // Shows the file-open dialog with one filter (its label and the extensions it admits, without
  // dots); yields the chosen file's path, or nothing when the user cancelled.
  using OpenFileDialog =
      std::function<Future<std::optional<std::string>>(std::string filterLabel, std::vector<std::string> extensions)>;

  struct Options {
    OpenFileDialog openFile;
    // The user's XDG data directory; empty means the system's.
    std::string dataHome;
    // The name of the running executable, the directory name used by older installations.
    std::string executableName;
  };

  FallbackImageService();
  explicit FallbackImageService(Options options);
  virtual ~FallbackImageService() = default;

  virtual Future<std::optional<std::string>> pickAndStore();
  virtual Future<void> clear();

  // Whether the file decodes as a whole picture (not only its header).
  static bool isShowablePicture(const std::string& path);

  // The per-user application support directory; created when create is true and it is missing.
  std::string applicationSupportDirectory(bool create) const;
  std::string storageDirectory(bool create) const;

 private:
  // The stored file's extension (with its dot) for a picked file's name.
  static std::string extension(const std::string& name);
  static std::string supportDirectoryFor(const Options& options, bool create);

  Options options_;
};

}  // namespace tessaron
