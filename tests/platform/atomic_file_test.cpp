// Whole-file replacement and the read and write loops shared by the
// settings, the user-data services, the engine's downloads and the recordings.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

mode_t bits_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(AtomicFile, ReplacementGivesTheExactModePastTheUmask) {
  const UmaskScope mask(022);
  struct Case {
    const char* name;
    mode_t mode;
    bool exclusive;
    mode_t expected;
  };
  for (const Case& c : {Case{"the umask's own", kDefaultFileMode, false, 0644},
                        Case{"group-writable beyond the umask", 0664, true, 0664},
                        Case{"owner only", 0600, false, 0600},
                        Case{"no access at all is a mode, not the default", 0, true, 0}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir / "file.json";
    write_file(target, "old");
    ASSERT_TRUE(replace_file_contents(target, dir / "file.json.tmp", "new", c.mode, c.exclusive));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(bits_of(target), c.expected);
    EXPECT_EQ(entries_in(dir.path()), 1u) << "the temporary file is gone";
  }
}

TEST(AtomicFile, AStaleTemporaryFileOfAFixedNameLosesItsPermissions) {
  TempDir dir;
  const auto temp = dir / "keys.tmp";
  write_file(temp, "left by an earlier run, much longer than the new content");
  ::chmod(temp.c_str(), 0666);
  ASSERT_TRUE(replace_file_contents(dir / "keys", temp, "secret", 0600));
  EXPECT_EQ(read_file(dir / "keys"), "secret");
  EXPECT_EQ(bits_of(dir / "keys"), 0600u);
}

TEST(AtomicFile, Failures) {
  {
    SCOPED_TRACE("exclusive and the temporary name is taken: nothing of either file changes");
    TempDir dir;
    write_file(dir / "target", "old");
    write_file(dir / "target.tmp", "someone else's");
    auto written = replace_file_contents(dir / "target", dir / "target.tmp", "new", kDefaultFileMode, true);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().stage, FileWriteFailure::Stage::Write);
    EXPECT_EQ(written.error().code, EEXIST);
    EXPECT_EQ(read_file(dir / "target"), "old");
    EXPECT_EQ(read_file(dir / "target.tmp"), "someone else's");
  }
  {
    SCOPED_TRACE("the rename is refused: the written temporary file stays for the caller");
    TempDir dir;
    fs::create_directories(dir / "target" / "inside");
    auto written = replace_file_contents(dir / "target", dir / "target.tmp", "new", kDefaultFileMode);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().stage, FileWriteFailure::Stage::Replace);
    EXPECT_EQ(read_file(dir / "target.tmp"), "new");
  }
  {
    SCOPED_TRACE("no folder for the temporary file");
    TempDir dir;
    auto written = replace_file_contents(dir / "missing/target", dir / "missing/target.tmp", "x", 0600);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().stage, FileWriteFailure::Stage::Write);
    EXPECT_EQ(written.error().code, ENOENT);
  }
}

TEST(AtomicFile, CreateIfAbsentNeverReplacesAnExistingFile) {
  TempDir dir;
  const auto target = dir / "key";
  auto first = create_file_contents_if_absent(target, "first", 0600);
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  auto second = create_file_contents_if_absent(target, "second", 0600);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(bits_of(target), 0600u);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFile, RandomTemporaryNamesLieBesideTheTargetAndDiffer) {
  const fs::path target = "/some/folder/history.json";
  const auto a = random_temp_path(target), b = random_temp_path(target);
  EXPECT_EQ(a.parent_path(), target.parent_path());
  EXPECT_TRUE(a.filename().string().starts_with("history.json.tmp-")) << a;
  EXPECT_NE(a, b);
}

TEST(ReadFileContents, EveryByteOrTheSystemsError) {
  TempDir dir;
  std::string bytes(200'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write_file(dir / "big", bytes);
  auto read = read_file_contents(dir / "big");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes);
  EXPECT_EQ(read_file_contents(dir / "missing").error(), ENOENT);
  EXPECT_EQ(read_file_contents(dir.path()).error(), EISDIR);
}

TEST(WriteAll, EveryBytePastPartialWritesAndTheErrorOfAFailedOne) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Far more than a pipe holds: the writes come back partial while the reader drains.
  const std::string bytes(1 << 20, 'x');
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(write_all(fds[1], bytes), 0);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_EQ(received, bytes);

  EXPECT_EQ(write_all(-1, "no file"), EBADF);
  EXPECT_EQ(write_all(-1, ""), 0) << "nothing to write is no failure";
}

}  // namespace
}  // namespace orvane
