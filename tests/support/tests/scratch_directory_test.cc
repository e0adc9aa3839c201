/*
 * Checks that a scratch directory disappears with its nested content, that links inside it are not
 * followed, and that removing something absent succeeds.
 */
#include "tessaron/testing/scratch_directory.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tessaron::testing {
namespace {

bool exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

TEST(ScratchDirectory, IsRemovedWithEverythingInItButNotWhatLinksPointTo) {
  ScratchDirectory outside("scratch-outside");
  const std::string kept = outside.file("kept.txt");
  ASSERT_TRUE(g_file_set_contents(kept.c_str(), "keep", -1, nullptr));
  std::string path;
  {
    ScratchDirectory scratch("scratch-test");
    path = scratch.path();
    ASSERT_TRUE(g_file_test(path.c_str(), G_FILE_TEST_IS_DIR));
    ASSERT_EQ(g_mkdir_with_parents(scratch.file("a/b/c").c_str(), 0755), 0);
    ASSERT_TRUE(g_file_set_contents(scratch.file("a/b/c/file").c_str(), "x", -1, nullptr));
    // The link leads to a directory that is still in use, so a removal that followed it would
    // delete kept.txt and fail the last check.
    ASSERT_EQ(symlink(outside.path().c_str(), scratch.file("a/link").c_str()), 0);
  }
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(exists(kept));
}

TEST(ScratchDirectory, RemovingWhatIsNotThereSucceeds) {
  ScratchDirectory scratch;
  EXPECT_TRUE(removeTree(scratch.file("missing")));
  // Removed by hand here, so the destructor later meets a missing path, which removeTree()
  // accepts.
  EXPECT_TRUE(removeTree(scratch.path()));
  EXPECT_FALSE(exists(scratch.path()));
}

}  // namespace
}  // namespace tessaron::testing
