// The still picture the receiver shows when no camera frame arrives: picked by the user, kept as
// the program's own copy in its data directory.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/platform/errors.h"
#include "tessaron/platform/future.h"

namespace tessaron {

// A picked file that does not decode as a picture; the stored picture stays as it was.
class UnreadableImageException : public Exception {
 public:
  UnreadableImageException() : Exception("This file is not an image Tessaron can read.") {}
};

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

  // The picked file is decoded before anything stored is touched: one that is not a readable picture
  // fails with UnreadableImageException.
  virtual Future<std::optional<std::string>> pickAndStore();
  virtual Future<void> clear();

  // Whether the file decodes as a whole picture (not only its header).
  static bool isShowablePicture(const std::string& path);
  // The same for a picture's bytes.
  static bool isShowablePictureData(const std::string& data);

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
