#include "data/services/camera_page_files.h"

#include <dlfcn.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tessaron {
namespace {

struct ServedType {
  std::string_view extension;
  std::string_view contentType;
};

constexpr std::array<ServedType, 8> kServedTypes{{
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".ico", "image/x-icon"},
}};

bool isPlainName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return g_ascii_isalnum(c) || c == '.' || c == '-' || c == '_'; });
}

std::optional<std::string_view> contentTypeOf(std::string_view name) {
  for (const auto& type : kServedTypes) {
    if (name.size() > type.extension.size() && name.ends_with(type.extension)) {
      return type.contentType;
    }
  }
  return std::nullopt;
}

// The library's own bundle: <bundle>/lib/libtessaron_app.so → <bundle>/data/camera-page.
std::string bundledDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&bundledDirectory), &info) == 0 || info.dli_fname == nullptr) return {};
  gchar* libraryDirectory = g_path_get_dirname(info.dli_fname);
  gchar* bundle = g_path_get_dirname(libraryDirectory);
  gchar* page = g_build_filename(bundle, "data", "camera-page", nullptr);
  std::string directory(page);
  g_free(page);
  g_free(bundle);
  g_free(libraryDirectory);
  return directory;
}

}  // namespace

CameraPageFiles::CameraPageFiles(std::string directory)
    : directory_(directory.empty() ? bundledDirectory() : std::move(directory)) {}

std::optional<CameraPageFile> CameraPageFiles::find(std::string_view path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string_view name = path.substr(1);
  if (name.empty()) name = "index.html";
  if (!isPlainName(name)) return std::nullopt;
  const auto contentType = contentTypeOf(name);
  if (!contentType || directory_.empty()) return std::nullopt;
  const std::string file = directory_ + "/" + std::string(name);
  if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) return std::nullopt;
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return std::nullopt;
  CameraPageFile served{std::string(*contentType), std::string(contents, length)};
  g_free(contents);
  return served;
}

void CameraPageFiles::respond(SoupServerMessage* message, const char* path) const {
  const std::string_view method = soup_server_message_get_method(message);
  std::optional<CameraPageFile> file;
  if (method == "GET" || method == "HEAD") file = find(path != nullptr ? path : "");
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
  if (!file) {
    soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
    soup_server_message_set_response(message, nullptr, SOUP_MEMORY_STATIC, nullptr, 0);
    return;
  }
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(message, file->contentType.c_str(), SOUP_MEMORY_COPY, file->body.data(),
                                   file->body.size());
}

}  // namespace tessaron
