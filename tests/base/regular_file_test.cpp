/*
 * Tries is_existing_file on real entries in a temporary directory. Only a path that leads to a
 * regular file, directly or through a link, counts; the rest gives false and no exception.
 */
#include "base/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(RegularFile, OnlyAReachableRegularFileCounts) {
  TempDir dir;
  testing::write_file(dir / "model.bin", "bytes");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "model.bin", dir / "link");
  // Nothing named "gone" is created, so this link has no target.
  fs::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    const char* what;
    fs::path path;
    bool expected;
  } cases[] = {
      {"a file", dir / "model.bin", true},
      {"a link to a file", dir / "link", true},
      {"a folder", dir / "folder", false},
      {"nothing", dir / "missing", false},
      {"a link to nothing", dir / "dangling", false},
      {"below a file", dir / "model.bin" / "inner", false},
      {"the empty path", fs::path(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_existing_file(c.path), c.expected) << c.what;
}

// A folder the program may not look into is a place where the file is not,
// not an error that unwinds the caller.
TEST(RegularFile, AFolderClosedToUsHoldsNoFile) {
  // Root passes the mode bits, so the file would be found and the test would fail.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  fs::create_directory(dir / "closed");
  testing::write_file(dir / "closed" / "model.bin", "bytes");
  ASSERT_EQ(chmod((dir / "closed").c_str(), 0), 0);
  // Starts as true, so the last check shows that the call itself gave false.
  bool found = true;
  EXPECT_NO_THROW(found = is_existing_file(dir / "closed" / "model.bin"));
  EXPECT_FALSE(found);
  // Without this the file inside could not be deleted afterwards.
  chmod((dir / "closed").c_str(), 0700);
}

}  // namespace
}  // namespace orvane
