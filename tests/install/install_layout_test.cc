// A system install (prefix /usr, in a scratch root): the installed program starts from bin/, finds
// its set-up helper at the very path that the polkit action lets pkexec run, and every file that the
// desktop, the package and the software centre read is in place and names this version.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "data/services/virtual_camera_service.h"

namespace {

// Joined in front of absolute paths, as in kRoot + "/usr/bin", to reach the scratch copy of an
// installed file.
const std::string kRoot = TESSARON_INSTALL_ROOT;

// Gives empty text when the file cannot be opened, so a missing file shows up as a failed search
// in the test that reads it.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the file through GIO's gzip converter and collects the decompressed text. A file that
// cannot be opened gives empty text.
std::string readGzipFile(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInputStream* raw = g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  if (!raw) return {};
  GConverter* decompressor = G_CONVERTER(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
  GInputStream* in = g_converter_input_stream_new(G_INPUT_STREAM(raw), decompressor);
  std::string text;
  // A read gives the number of bytes, 0 at the end and -1 on an error. Both of the latter stop the
  // loop, so damaged data yields the text decoded up to that point.
  char buffer[4096];
  gssize n;
  while ((n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr)) > 0) text.append(buffer, n);
  // The converter stream holds its own references to the file stream and the decompressor, so the
  // two made here still have to be dropped.
  g_object_unref(in);
  g_object_unref(decompressor);
  g_object_unref(raw);
  return text;
}

// Follows links to the final file. With a null buffer realpath() allocates the result, which must
// be released with free(); a path that does not resolve gives the empty string.
std::string realPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string result = resolved ? resolved : "";
  free(resolved);
  return result;
}

class InstalledLayoutTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so a missing install is reported
  // with this hint and not as a string of unrelated failures.
  void SetUp() override {
    ASSERT_TRUE(g_file_test((kRoot + "/usr").c_str(), G_FILE_TEST_IS_DIR))
        << "No install in " << kRoot << ": run through CTest, whose fixture install_into_scratch_root makes it.";
  }
};

TEST_F(InstalledLayoutTest, TheProgramFindsItsHelperAtThePathThePolkitActionAllows) {
  // Kept in a named string because the match holds iterators into it, which must stay valid until
  // match[1] has been copied.
  const std::string policy =
      readFile(kRoot + "/usr/share/polkit-1/actions/com.vantrelo.tessaron.setup-virtual-camera.policy");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(
      policy, match, std::regex(R"re(<annotate key="org\.freedesktop\.policykit\.exec\.path">([^<]*)</annotate>)re")))
      << policy;
  const std::string allowedPath = match[1];
  EXPECT_EQ(allowedPath.rfind("/usr/", 0), 0u) << "the action must name the installed path: " << allowedPath;

  // The program resolves its own executable, so /usr/bin's link leads it into the bundle.
  const std::string runner = realPath(kRoot + "/usr/bin/tessaron-desktop");
  EXPECT_EQ(runner, realPath(kRoot + "/usr/lib/tessaron/tessaron-desktop"));
  const std::string helper = tessaron::VirtualCameraService::findHelper(runner);
  // The policy names the path as seen on a real system, without the scratch root, so the root is
  // put in front before comparing.
  EXPECT_EQ(helper, kRoot + allowedPath);
  EXPECT_TRUE(g_file_test(helper.c_str(), G_FILE_TEST_IS_EXECUTABLE));
}

TEST_F(InstalledLayoutTest, TheProgramStartsFromBinWithTheBundledLibraries) {
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = -1;
  const std::string program = kRoot + "/usr/bin/tessaron-desktop";
  // Both arrays end in a null pointer, as GLib requires. The program is given by its full path
  // because G_SPAWN_DEFAULT does not search PATH.
  const gchar* argv[] = {program.c_str(), "--version", nullptr};
  // No library path from the build: the installed RUNPATH alone must find the bundle's libraries.
  const gchar* envp[] = {"PATH=/usr/bin:/bin", nullptr};
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), const_cast<gchar**>(envp), G_SPAWN_DEFAULT, nullptr,
                           nullptr, &out, &err, &status, nullptr));
  // True just for a normal exit with code 0; on failure the program's error output is shown.
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << err;
  EXPECT_STREQ(out, "tessaron-desktop (Tessaron) " TESSARON_VERSION "\n");
  g_free(out);
  g_free(err);
}

TEST_F(InstalledLayoutTest, TheDesktopFindsTheEntryIconMetadataAndManual) {
  for (const char* path : {
           "/usr/share/applications/com.vantrelo.tessaron.desktop",
           "/usr/share/icons/hicolor/scalable/apps/com.vantrelo.tessaron.svg",
           "/usr/share/metainfo/com.vantrelo.tessaron.metainfo.xml",
           "/usr/share/man/man1/tessaron-desktop.1.gz",
           "/usr/share/doc/tessaron/copyright",
           "/usr/share/doc/tessaron/changelog.Debian.gz",
           "/usr/lib/tessaron/data/icons/com.vantrelo.tessaron.svg",
           "/usr/lib/tessaron/data/camera-page/index.html",
           "/usr/lib/tessaron/lib/libtessaron_app.so",
       }) {
    // A non-fatal check, so one run reports each missing file and not just the first.
    EXPECT_TRUE(g_file_test((kRoot + path).c_str(), G_FILE_TEST_IS_REGULAR)) << path;
  }
  const std::string entry = readFile(kRoot + "/usr/share/applications/com.vantrelo.tessaron.desktop");
  // The line breaks on both sides make the whole line match, so a longer command or a key such as
  // TryExec does not pass. %u hands the program one URL, and the MimeType line registers it for
  // tessaron: links.
  EXPECT_NE(entry.find("\nExec=tessaron-desktop %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/tessaron;\n"), std::string::npos) << entry;
}

TEST_F(InstalledLayoutTest, TheMetadataManualAndChangelogNameThisVersion) {
  const std::string metainfo = readFile(kRoot + "/usr/share/metainfo/com.vantrelo.tessaron.metainfo.xml");
  std::smatch match;
  // The search stops at the first release element in the file, which is why the newest has to
  // stand at the top.
  ASSERT_TRUE(std::regex_search(metainfo, match, std::regex(R"re(<release version="([^"]+)" date="([^"]+)")re")));
  EXPECT_EQ(match[1], TESSARON_VERSION) << "the newest release comes first";

  const std::string manual = readGzipFile(kRoot + "/usr/share/man/man1/tessaron-desktop.1.gz");
  // The closing quote is part of the search, so version 1.2 is not found in "Tessaron 1.2.3". The
  // message shows just the first 200 characters of the page.
  EXPECT_NE(manual.find("\"Tessaron " TESSARON_VERSION "\""), std::string::npos) << manual.substr(0, 200);

  const std::string changelog = readGzipFile(kRoot + "/usr/share/doc/tessaron/changelog.Debian.gz");
  // The text must start here, at position 0, and the dash requires a package revision right after
  // the version.
  EXPECT_EQ(changelog.rfind("tessaron (" TESSARON_VERSION "-", 0), 0u) << changelog.substr(0, 200);
}

// --- the screenshots that the metadata points at --------------------------------------------------

struct Screenshot {
  std::string url;
  int width = 0;
  int height = 0;
};

// The <image> elements of a metainfo file, with their stated sizes.
std::vector<Screenshot> screenshotsOf(const std::string& metainfo) {
  std::vector<Screenshot> found;
  // Matches just this order of attributes; an element written differently is left out of the
  // result.
  std::regex image(R"re(<image type="source" width="(\d+)" height="(\d+)">([^<]*)</image>)re");
  for (auto it = std::sregex_iterator(metainfo.begin(), metainfo.end(), image); it != std::sregex_iterator(); ++it) {
    // The groups are width, height, address, while the struct starts with the address, hence the
    // order 3, 1, 2.
    found.push_back({(*it)[3], std::stoi((*it)[1]), std::stoi((*it)[2])});
  }
  return found;
}

// Width and height from a PNG's header; zero when the file is no PNG.
std::pair<int, int> pngSize(const std::string& bytes) {
  static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
  // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type.
  // The width therefore sits at byte 16 and the height at byte 20, and 24 bytes are the least that
  // hold both.
  if (bytes.size() < 24 || bytes.compare(0, 8, kSignature) != 0) return {0, 0};
  auto bigEndian = [&](std::size_t at) {
    // The bytes 0, 0, 7, 0x80 give 7 * 256 + 128 = 1920. Without the casts, a signed char would
    // turn 0x80 into -128 and spoil the sum.
    return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  return {bigEndian(16), bigEndian(20)};
}

TEST(MetainfoScreenshotsTest, EachIsAFileOfDataScreenshotsOfItsStatedSizePinnedToThisVersion) {
  const std::string source = TESSARON_SOURCE_TREE;
  const auto screenshots = screenshotsOf(readFile(source + "/data/com.vantrelo.tessaron.metainfo.xml"));
  // Also keeps the loop below from passing on an empty list.
  ASSERT_GE(screenshots.size(), 2u);
  const std::string base = "https://vantrelo.com/tessaron/screenshots/" TESSARON_VERSION "/";
  for (const auto& shot : screenshots) {
    // Fatal, because the file name is cut off right after this prefix and would be meaningless
    // under another address.
    ASSERT_EQ(shot.url.rfind(base, 0), 0u) << shot.url;
    const std::string name = shot.url.substr(base.size());
    const auto size = pngSize(readFile(source + "/data/screenshots/" + name));
    // A screenshot missing from the source tree reads as empty, gets the size 0 by 0 and so fails
    // against its stated size.
    EXPECT_EQ(size, std::make_pair(shot.width, shot.height)) << name;
  }
}

}  // namespace
