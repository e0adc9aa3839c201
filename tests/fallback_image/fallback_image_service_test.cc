/*
 * Checks what happens when a picture is picked, stored, replaced, refused and cleared, judged by
 * the returned path, the listing of the storage directory and the bytes on disk. The fixture
 * supplies a dialog that answers with answer_, so a test sets that field, directly or through
 * pick(), before it awaits pickAndStore(). service() builds a new service for each call; two picks
 * in one test therefore share the files on disk and the fixture's fields, not a service object.
 */
#include "data/services/fallback_image_service.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tessaron/platform/errors.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/scratch_directory.h"

namespace {

using tessaron::FallbackImageService;
using tessaron::Future;
using tessaron::testing::await;

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes missing parent folders first and replaces earlier content. The temporary stream closes at
// the end of its statement, so the content can be read back as soon as the call returns.
void writeFile(const std::string& path, const std::string& content) {
  gchar* dir = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(dir, 0755);
  g_free(dir);
  std::ofstream(path, std::ios::binary) << content;
}

// A real picture (PNG bytes), different for each side length.
std::string image(int side) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, side, side);
  // The colour is RGBA, so the side is added to the red byte: side 8 gives 0x3880c0ff. The content
  // checks rely on the same side giving the same bytes again.
  gdk_pixbuf_fill(pixbuf, 0x3080c0ffu + static_cast<guint32>(side) * 0x01000000u);
  gchar* buffer = nullptr;
  gsize size = 0;
  // GdkPixbuf allocates the buffer and reports its length. PNG data holds zero bytes, so the
  // string must be built from that length and not up to the first zero.
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

bool exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  GDir* dir = g_dir_open(path.c_str(), 0, nullptr);
  // A directory that is missing gives an empty list, not a failure.
  if (!dir) return names;
  while (const gchar* name = g_dir_read_name(dir)) names.emplace_back(name);
  g_dir_close(dir);
  // GDir returns names in no fixed order; sorting lets the tests compare against a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// A data home of its own, a folder of pictures to pick from, and a dialog that answers as told.
class FallbackImageTest : public ::testing::Test {
 protected:
  FallbackImageTest() {
    // Just the path is set. The folder is left uncreated so that tests can tell whether the
    // service made it.
    dataHome_ = root_ + "/share";
    pictures_ = root_ + "/pictures";
    g_mkdir_with_parents(pictures_.c_str(), 0755);
  }

  FallbackImageService service(std::string executableName = "tessaron-desktop") {
    FallbackImageService::Options options;
    options.dataHome = dataHome_;
    options.executableName = std::move(executableName);
    // The callback captures the fixture and reads answer_ when the dialog is asked for, not when
    // the service is built.
    options.openFile = [this](std::string label, std::vector<std::string> extensions) {
      ++dialogs_;
      label_ = std::move(label);
      extensions_ = std::move(extensions);
      return Future<std::optional<std::string>>::value(answer_);
    };
    return FallbackImageService(options);
  }

  std::string picture(const std::string& name, const std::string& content) {
    std::string path = pictures_ + "/" + name;
    writeFile(path, content);
    return path;
  }

  // answer_ keeps this path afterwards. The temporary service lives until the end of the full
  // expression, so it outlasts the await; a failed pick throws out of here.
  std::optional<std::string> pick(const std::string& path) {
    answer_ = path;
    return await(service().pickAndStore());
  }

  // Where pictures land unless the data home holds just the directory named after the executable.
  std::string storage() const { return dataHome_ + "/com.vantrelo.tessaron/fallback"; }

  tessaron::testing::ScratchDirectory scratch_{"tessaron-fallback"};
  // Initialised from scratch_, so it has to stay declared after it: members are initialised in
  // declaration order.
  std::string root_ = scratch_.path();
  std::string dataHome_, pictures_;
  // No value stands for a cancelled dialog.
  std::optional<std::string> answer_;
  int dialogs_ = 0;
  std::string label_;
  std::vector<std::string> extensions_;
};

// The name may include a folder, and the expected extension includes its dot.
struct ExtensionCase {
  std::string name;
  std::string extension;
};

class FallbackImageExtensionTest : public FallbackImageTest, public ::testing::WithParamInterface<ExtensionCase> {};

// The content is the same PNG in each case, so the name alone decides the result.
TEST_P(FallbackImageExtensionTest, StoredExtensionComesFromThePickedName) {
  auto stored = pick(picture(GetParam().name, image(1)));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, storage() + "/fallback-image" + GetParam().extension);
}

// Matching ignores case and looks at the last suffix: "photo.jpg.bmp" ends in an extension that is
// not offered, so it falls back to .png. A dot in a folder name does not count, while a name that
// is nothing but ".jpg" does.
INSTANTIATE_TEST_SUITE_P(Names, FallbackImageExtensionTest,
                         ::testing::Values(ExtensionCase{"photo.JPG", ".jpg"}, ExtensionCase{"photo.jpeg", ".jpeg"},
                                           ExtensionCase{"logo.PNG", ".png"}, ExtensionCase{"a.WebP", ".webp"},
                                           ExtensionCase{"anim.gif", ".gif"}, ExtensionCase{"scan.tiff", ".png"},
                                           ExtensionCase{"README", ".png"}, ExtensionCase{"archive.tar.gz", ".png"},
                                           ExtensionCase{"photo.jpg.bmp", ".png"}, ExtensionCase{"trailing.", ".png"},
                                           ExtensionCase{".jpg", ".jpg"}, ExtensionCase{"dotted.dir/noext", ".png"}));

TEST_F(FallbackImageTest, CancelledDialogReturnsNothingAndTouchesNothing) {
  answer_ = std::nullopt;
  EXPECT_EQ(await(service().pickAndStore()), std::nullopt);
  EXPECT_FALSE(exists(dataHome_));
  EXPECT_EQ(dialogs_, 1);
}

TEST_F(FallbackImageTest, DialogOffersOneImagesFilterWithTheFiveExtensions) {
  answer_ = std::nullopt;
  await(service().pickAndStore());
  EXPECT_EQ(label_, "Images");
  // The comparison is exact: the order matters and the names carry no dot.
  EXPECT_EQ(extensions_, (std::vector<std::string>{"jpg", "jpeg", "png", "webp", "gif"}));
}

TEST_F(FallbackImageTest, PickedPictureIsCopiedIntoTheApplicationDataDirectory) {
  // PNG bytes under a JPEG name: the content decides whether it is a picture, the name the extension.
  auto source = picture("holiday.JPG", image(8));
  auto stored = pick(source);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, storage() + "/fallback-image.jpg");
  // Compared while the source still exists, because a missing file would read as empty.
  EXPECT_EQ(readFile(*stored), readFile(source));
  // The copy outlives the picked file.
  g_unlink(source.c_str());
  EXPECT_EQ(readFile(*stored), image(8));
  EXPECT_EQ(listDir(storage()), (std::vector<std::string>{"fallback-image.jpg"}));
}

TEST_F(FallbackImageTest, NewPickReplacesTheEarlierFileOfAnotherExtension) {
  pick(picture("photo.jpg", image(2)));
  auto stored = pick(picture("logo.PNG", image(3)));
  EXPECT_EQ(*stored, storage() + "/fallback-image.png");
  EXPECT_EQ(listDir(storage()), (std::vector<std::string>{"fallback-image.png"}));
  EXPECT_EQ(readFile(*stored), image(3));
}

TEST_F(FallbackImageTest, SamePickTwiceKeepsOneFileWithTheSecondContent) {
  auto source = picture("photo.jpg", image(2));
  pick(source);
  writeFile(source, image(5));
  auto stored = pick(source);
  EXPECT_EQ(listDir(storage()), (std::vector<std::string>{"fallback-image.jpg"}));
  EXPECT_EQ(readFile(*stored), image(5));
}

// The source is also the target here, so emptying the directory before reading the pick would lose
// the picture.
TEST_F(FallbackImageTest, PickingTheStoredCopyItselfKeepsItsContent) {
  auto stored = pick(picture("photo.png", image(6)));
  auto again = pick(*stored);
  EXPECT_EQ(again, stored);
  EXPECT_EQ(readFile(*again), image(6));
}

TEST_F(FallbackImageTest, FileWithoutExtensionIsStoredAsPng) {
  auto stored = pick(picture("camera-still", image(1)));
  EXPECT_EQ(*stored, storage() + "/fallback-image.png");
}

TEST_F(FallbackImageTest, OtherPlainFilesGoButFoldersStay) {
  // Neither plain file was written by the service, yet both must go: the rule is the file's kind,
  // not its name.
  writeFile(storage() + "/notes.txt", "x");
  writeFile(storage() + "/fallback-image.gif", "old");
  writeFile(storage() + "/keep/inside.txt", "y");
  pick(picture("new.webp", image(7)));
  EXPECT_EQ(listDir(storage()), (std::vector<std::string>{"fallback-image.webp", "keep"}));
  EXPECT_TRUE(exists(storage() + "/keep/inside.txt"));
}

TEST_F(FallbackImageTest, SymbolicLinkIsRemovedWithoutTouchingWhatItPointsTo) {
  auto outside = picture("outside.png", "not ours");
  g_mkdir_with_parents(storage().c_str(), 0755);
  // symlink() does not create parent folders, hence the directory made above. Deleting must act on
  // the link itself and not follow it.
  ASSERT_EQ(symlink(outside.c_str(), (storage() + "/link.png").c_str()), 0);
  pick(picture("photo.jpg", image(7)));
  EXPECT_EQ(listDir(storage()), (std::vector<std::string>{"fallback-image.jpg"}));
  EXPECT_EQ(readFile(outside), "not ours");
}

TEST_F(FallbackImageTest, UnreadablePickFailsAndKeepsTheEarlierPicture) {
  auto stored = pick(picture("photo.jpg", image(4)));
  // This path was never written, so reading it fails. The earlier picture may not be removed
  // before the new one has been read.
  answer_ = pictures_ + "/vanished.png";
  EXPECT_THROW(await(service().pickAndStore()), tessaron::Exception);
  EXPECT_EQ(listDir(storage()), (std::vector<std::string>{"fallback-image.jpg"}));
  EXPECT_EQ(readFile(*stored), image(4));
}

// Files that are not pictures Tessaron can read, whatever their names say.
class FallbackImageRefusalTest : public FallbackImageTest,
                                 public ::testing::WithParamInterface<std::pair<std::string, std::string>> {};

TEST_P(FallbackImageRefusalTest, AFileThatDoesNotDecodeIsRefusedAndTheStoredPictureStaysByteForByte) {
  auto stored = pick(picture("photo.png", image(4)));
  const std::string before = readFile(*stored);
  answer_ = picture(GetParam().first, GetParam().second);
  // A try block instead of EXPECT_THROW, because the message is checked too. A normal return
  // reaches ADD_FAILURE, and an exception of another type leaves the body and fails the test.
  try {
    await(service().pickAndStore());
    ADD_FAILURE() << "the file was taken";
  } catch (const tessaron::UnreadableImageException& refusal) {
    EXPECT_STREQ(refusal.what(), "This file is not an image Tessaron can read.");
  }
  EXPECT_EQ(listDir(storage()), (std::vector<std::string>{"fallback-image.png"}));
  EXPECT_EQ(readFile(*stored), before);
}

// The 33 bytes of "cut.png" are the 8-byte PNG signature and the 25-byte IHDR chunk (length 4,
// type 4, data 13, checksum 4), so a check of the header alone would accept it.
INSTANTIATE_TEST_SUITE_P(
    Files, FallbackImageRefusalTest,
    ::testing::Values(std::pair<std::string, std::string>{"notes.png", "plain text, not a picture"},
                      std::pair<std::string, std::string>{"empty.png", ""},
                      // A picture's header and nothing after it.
                      std::pair<std::string, std::string>{"cut.png", image(40).substr(0, 33)},
                      std::pair<std::string, std::string>{"other.jpg", std::string("\xff\xd8\xff\xe0 not jpeg", 13)}));

TEST_F(FallbackImageTest, DirectoryNamedAfterTheExecutableIsUsedWhenOnlyItExists) {
  g_mkdir_with_parents((dataHome_ + "/tessaron-desktop").c_str(), 0755);
  auto stored = pick(picture("photo.gif", image(9)));
  EXPECT_EQ(*stored, dataHome_ + "/tessaron-desktop/fallback/fallback-image.gif");
  // Using the executable's directory must not create the other one as well, since that one would
  // win on the next pick.
  EXPECT_FALSE(exists(dataHome_ + "/com.vantrelo.tessaron"));
}

TEST_F(FallbackImageTest, ApplicationIdDirectoryWinsWhenBothExist) {
  g_mkdir_with_parents((dataHome_ + "/tessaron-desktop").c_str(), 0755);
  g_mkdir_with_parents((dataHome_ + "/com.vantrelo.tessaron").c_str(), 0755);
  auto stored = pick(picture("photo.gif", image(9)));
  EXPECT_EQ(*stored, storage() + "/fallback-image.gif");
}

TEST_F(FallbackImageTest, ClearWithoutADirectoryDoesNothing) {
  EXPECT_NO_THROW(await(service().clear()));
  // Clearing must not create the directory it was asked to empty.
  EXPECT_FALSE(exists(dataHome_));
}

TEST_F(FallbackImageTest, ClearDeletesEveryPlainFileAndLeavesFolders) {
  pick(picture("photo.jpg", image(7)));
  writeFile(storage() + "/other.bin", "y");
  writeFile(storage() + "/sub/file", "z");
  await(service().clear());
  EXPECT_EQ(listDir(storage()), (std::vector<std::string>{"sub"}));
}

TEST_F(FallbackImageTest, DefaultDataHomeFollowsXdgDataHome) {
  // GLib reads XDG_DATA_HOME once; the default must be what it reports.
  FallbackImageService::Options options;
  FallbackImageService defaults(options);
  // rfind with position 0 is a starts-with test. The added slash keeps a sibling folder whose name
  // merely begins the same from passing.
  EXPECT_EQ(defaults.applicationSupportDirectory(false).rfind(std::string(g_get_user_data_dir()) + "/", 0), 0u);
}

}  // namespace
