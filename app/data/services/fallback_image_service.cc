/*
 * Copies a picture of the user's choice into the program's data directory and keeps it there as
 * the single stored one. pickAndStore() goes from the dialog to reading, decoding, writing and
 * last the removal of other files, so a failure before the final rename leaves the earlier picture
 * in place. The directory is looked up afresh for each operation from the options, and clear()
 * empties the same folder. Errors of the file system surface as exceptions that carry the path and
 * the system's reason.
 */
#include "data/services/fallback_image_service.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "tessaron/platform/errors.h"

#if __has_include("tessaron/plugins/file_selector.h")
#include "tessaron/plugins/file_selector.h"
// Chooses between the two openWithFileSelector() variants below; without the header the build
// still succeeds and picking fails at run time.
#define TESSARON_HAVE_FILE_SELECTOR 1
#endif

namespace tessaron {
namespace {

constexpr const char* kApplicationId = "com.vantrelo.tessaron";
// Stored without an extension, which is appended per picture. A PNG stored after a JPEG therefore
// gets a new name instead of replacing the old file.
constexpr const char* kStoredName = "fallback-image";
// Compared with a lower-cased extension including its dot, so entries must be lower case.
// imageExtensions() holds the same list without dots for the dialog; the two have to change
// together.
constexpr std::array<const char*, 5> kExtensions = {".jpg", ".jpeg", ".png", ".webp", ".gif"};

// Built outside the coroutine: GCC 12 cannot keep an initializer list in a coroutine frame.
std::vector<std::string> imageExtensions() { return {"jpg", "jpeg", "png", "webp", "gif"}; }

// The error number is a parameter because cleanup calls made before throwing may overwrite errno.
[[noreturn]] void throwErrno(const std::string& what, const std::string& path, int error) {
  throw Exception("Could not " + what + " " + path + ": " + std::strerror(error) + ".");
}

// Follows the /proc/self/exe link to the real file and returns its last path component. Empty on
// failure, which makes supportDirectoryFor() skip that candidate.
std::string executableName() {
  char resolved[PATH_MAX];
  if (!realpath("/proc/self/exe", resolved)) return {};
  gchar* base = g_path_get_basename(resolved);
  std::string name(base);
  g_free(base);
  return name;
}

bool isDirectory(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR); }

// Creates missing parents too, open to the owner alone; a directory that already exists counts as
// success.
void makeDirectories(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) throwErrno("create the folder", path, errno);
}

std::string readWholeFile(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
    std::string message = "Could not read " + path + ": " + error->message;
    g_error_free(error);
    throw Exception(message);
  }
  // Built with the explicit length, since picture data may contain zero bytes.
  std::string data(contents, length);
  g_free(contents);
  return data;
}

void writeAll(int fd, const std::string& data, const std::string& path) {
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("write", path, errno);
    }
    // A write may take less than it was given: of 10000 bytes the first call may store 4096, and
    // the next then starts at 4096 with 5904 left.
    written += static_cast<std::size_t>(n);
  }
}

// A reader of the target never sees a half-written picture: the bytes go to a temporary file in
// the same folder, reach the disk, and only then take the target's name.
void writeDurably(const std::string& target, const std::string& directory, const std::string& data) {
  std::string temporary = target + ".XXXXXX";
  // g_mkstemp_full() replaces the X characters in place, so it needs a writable, null-terminated
  // buffer; the name really used is read back from it.
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  int fd = g_mkstemp_full(name.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) throwErrno("create a file in", directory, errno);
  const std::string temporaryPath(name.data());
  try {
    writeAll(fd, data, temporaryPath);
    // Flushed before the rename, or a crash could leave the target's name on a file whose data
    // never reached the disk.
    if (fsync(fd) != 0) throwErrno("flush", temporaryPath, errno);
  } catch (...) {
    ::close(fd);
    g_unlink(temporaryPath.c_str());
    throw;
  }
  // Closing can still report a write error. errno is saved first because g_unlink() may change it.
  if (::close(fd) != 0) {
    int error = errno;
    g_unlink(temporaryPath.c_str());
    throwErrno("write", temporaryPath, error);
  }
  if (g_rename(temporaryPath.c_str(), target.c_str()) != 0) {
    int error = errno;
    g_unlink(temporaryPath.c_str());
    throwErrno("store", target, error);
  }
  // Syncing the folder makes the rename itself last through a power loss. It is a best effort: the
  // new picture is already in place, so a failure here is ignored.
  int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    ::close(dirFd);
  }
}

// Every plain file in directory except keep (which may be empty), one after the other.
void deletePlainFiles(const std::string& directory, const std::string& keep) {
  GError* error = nullptr;
  GDir* dir = g_dir_open(directory.c_str(), 0, &error);
  if (!dir) {
    std::string message = "Could not list " + directory + ": " + error->message;
    g_error_free(error);
    throw Exception(message);
  }
  // Names are gathered first and deleted after the listing is closed, so the directory does not
  // change while it is being read.
  std::vector<std::string> files;
  while (const gchar* entry = g_dir_read_name(dir)) {
    std::string path = directory + "/" + entry;
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) continue;
    // A plain text comparison: keep must be spelled as directory, slash, name, the way
    // pickAndStore() builds its target. An empty keep matches no path, so all plain files go.
    if (path != keep) files.push_back(std::move(path));
  }
  g_dir_close(dir);
  for (const auto& path : files) {
    // A file that has vanished in the meantime is the wanted result, not an error.
    if (g_unlink(path.c_str()) != 0 && errno != ENOENT) throwErrno("delete", path, errno);
  }
}

#ifdef TESSARON_HAVE_FILE_SELECTOR
Future<std::optional<std::string>> openWithFileSelector(std::string filterLabel, std::vector<std::string> extensions) {
  return plugins::openFile("Choose a fallback image", {plugins::FileTypeFilter{filterLabel, extensions}});
}
#else
Future<std::optional<std::string>> openWithFileSelector(std::string, std::vector<std::string>) {
  return Future<std::optional<std::string>>::failed(
      MissingPluginException("The file selection plug-in is not part of this build."));
}
#endif

}  // namespace

FallbackImageService::FallbackImageService() : FallbackImageService(Options{}) {}

FallbackImageService::FallbackImageService(Options options) : options_(std::move(options)) {
  if (!options_.openFile) options_.openFile = openWithFileSelector;
}

// "Photo.JPG" gives ".jpg"; "scan.tiff" and a name without a dot both give ".png".
std::string FallbackImageService::extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return ".png";
  std::string ext = name.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  for (const char* known : kExtensions) {
    if (ext == known) return ext;
  }
  return ".png";
}

std::string FallbackImageService::applicationSupportDirectory(bool create) const {
  return supportDirectoryFor(options_, create);
}

std::string FallbackImageService::storageDirectory(bool create) const {
  return supportDirectoryFor(options_, create) + "/fallback";
}

// An existing folder named by the application ID wins, then an existing one named after the
// executable; otherwise the ID's path is returned, and made if create is set. Static and fed with
// Options so that pickAndStore() can call it after the dialog without touching the object.
std::string FallbackImageService::supportDirectoryFor(const Options& options, bool create) {
  const std::string dataHome = options.dataHome.empty() ? std::string(g_get_user_data_dir()) : options.dataHome;
  const std::string byId = dataHome + "/" + kApplicationId;
  if (isDirectory(byId)) return byId;
  const std::string exeName = options.executableName.empty() ? executableName() : options.executableName;
  if (!exeName.empty()) {
    const std::string byExecutable = dataHome + "/" + exeName;
    if (isDirectory(byExecutable)) return byExecutable;
  }
  if (create) makeDirectories(byId);
  return byId;
}

bool FallbackImageService::isShowablePicture(const std::string& path) {
  // Decoded small: a damaged picture fails wherever its damage is, at a fraction of the memory.
  GdkPixbuf* picture = gdk_pixbuf_new_from_file_at_scale(path.c_str(), 64, 64, TRUE, nullptr);
  if (!picture) return false;
  g_object_unref(picture);
  return true;
}

bool FallbackImageService::isShowablePictureData(const std::string& data) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Decoded small, as above.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* self, int width, int height, gpointer) {
                     // Shrinks the longer side to 64 and never enlarges: 4096 by 2048 becomes 64
                     // by 32. For 4096 by 8 the height comes to 0.125, cut to 0, and is raised to
                     // 1.
                     const double scale = std::min(1.0, 64.0 / std::max(width, height));
                     gdk_pixbuf_loader_set_size(self, std::max(1, static_cast<int>(width * scale)),
                                                std::max(1, static_cast<int>(height * scale)));
                   }),
                   nullptr);
  bool decoded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.data()), data.size(), nullptr);
  // The close stands left of the && so that it runs even after a failed write; a loader has to be
  // closed before its last reference goes. Closing also reports data that ends too early.
  decoded = gdk_pixbuf_loader_close(loader, nullptr) && decoded;
  decoded = decoded && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
  g_object_unref(loader);
  return decoded;
}

Future<std::optional<std::string>> FallbackImageService::pickAndStore() {
  // The dialog may stay open a long time; nothing of this object is touched after it.
  const Options options = options_;
  std::optional<std::string> picked = co_await options.openFile("Images", imageExtensions());
  if (!picked) co_return std::nullopt;
  // Checked before anything stored is touched: a bad file must not cost the good picture.
  const std::string data = readWholeFile(*picked);
  // The bytes checked here are the very ones written below, so a change to the picked file in
  // between has no effect.
  if (!isShowablePictureData(data)) throw UnreadableImageException();

  const std::string directory = supportDirectoryFor(options, true) + "/fallback";
  makeDirectories(directory);
  gchar* base = g_path_get_basename(picked->c_str());
  const std::string target = directory + "/" + kStoredName + extension(base);
  g_free(base);

  writeDurably(target, directory, data);
  // Runs after the new picture is in place. It removes a copy with another extension, such as
  // fallback-image.jpg beside a new fallback-image.png, and temporary files left by an interrupted
  // write.
  deletePlainFiles(directory, target);
  co_return target;
}

Future<void> FallbackImageService::clear() {
  // Asked without creating, so clearing when nothing was ever stored makes no folders.
  const std::string directory = storageDirectory(false);
  if (!isDirectory(directory)) co_return;
  deletePlainFiles(directory, {});
}

}  // namespace tessaron
