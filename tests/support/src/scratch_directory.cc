/*
 * Creates a uniquely named temporary directory and deletes it with its contents when the owning
 * object goes away; a tree that is already gone counts as removed.
 */
#include "tessaron/testing/scratch_directory.h"

#include <ftw.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace tessaron::testing {
namespace {

// nftw stops at the first nonzero result, so one entry that cannot be removed ends the walk and
// makes removeTree() return false.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path) == 0 ? 0 : -1; }

}  // namespace

ScratchDirectory::ScratchDirectory(const std::string& prefix) {
  GError* error = nullptr;
  gchar* made = g_dir_make_tmp((prefix + "-XXXXXX").c_str(), &error);
  if (!made) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("Could not make a scratch directory: " + message);
  }
  path_ = made;
  g_free(made);
}

ScratchDirectory::~ScratchDirectory() { removeTree(path_); }

std::string ScratchDirectory::file(const std::string& relative) const { return path_ + "/" + relative; }

bool removeTree(const std::string& path) {
  struct stat info;
  // lstat looks at a link itself, so a dangling link is removed rather than taken for missing.
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  // Children first (FTW_DEPTH), links removed as links (FTW_PHYS).
  return nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

}  // namespace tessaron::testing
