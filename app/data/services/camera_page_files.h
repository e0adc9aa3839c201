// The files of the phone browser's camera page as the receiver serves them: one flat folder installed
// with the program, nothing outside it.
#pragma once

#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <string_view>

namespace tessaron {

struct CameraPageFile {
  std::string contentType;
  std::string body;
};

class CameraPageFiles {
 public:
  // directory: the page's folder; empty for data/camera-page of the bundle this library lies in.
  explicit CameraPageFiles(std::string directory = {});

  // The file a request path names ("/" is the page itself), or nothing: a path with a folder, a
  // hidden name, a type not served, or a file that is not there.
  std::optional<CameraPageFile> find(std::string_view path) const;

  // Answers a request of a page's door: the file with its type, else 404 with an empty body; never
  // cached, never sniffed, never named in a referrer.
  void respond(SoupServerMessage* message, const char* path) const;

  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
};

}  // namespace tessaron
