// Whole-file replacement and the read and write loops shared by the
// settings, the user-data services, the engine's downloads and the recordings.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/fifo.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The mask 07777 drops the file type and keeps the permission, setuid, setgid and sticky bits.
// stat follows links, so a link gives the bits of what it names.
mode_t bits_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Counts direct entries only, hidden ones included, so a temporary file left beside a single
// target makes the count 2.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The umask belongs to the whole process, not to a test. umask() returns the mask it replaces, and
// the destructor puts that back even when a failed ASSERT leaves the test early.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(AtomicFile, ReplacementGivesTheExactModePastTheUmask) {
  // With 022 in force, a file merely created with 0664 would end up 0644. Finding 0664 afterwards
  // shows that an explicit mode is applied in full, while kDefaultFileMode still yields to the
  // mask and gives 0644.
  const UmaskScope mask(022);
  struct Case {
    const char* name;
    mode_t mode;
    bool exclusive;
    mode_t expected;
  };
  for (const Case& c :
       {Case{"the umask's own", kDefaultFileMode, false, 0644},
        Case{"group-writable beyond the umask", 0664, true, 0664}, Case{"owner only", 0600, false, 0600},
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
  // Longer than "secret", so a temporary file reused without truncation would leave a tail of old
  // text in the result. Its 0666 must not reach the target either, as the rename carries the
  // file's mode along.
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
    // Both files start with contents of their own, so a write to either one shows up below. The
    // Write stage with EEXIST tells the caller that the target was never touched.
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
    // A folder with something in it stands at the target, and a file cannot be renamed over a
    // folder. The content is written by then, hence the Replace stage and a temporary file that
    // still holds "new".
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
  // Two answers in one result: the outer one says whether the call worked, the inner bool whether
  // this call created the file. An existing file is therefore a success holding false, not an
  // error.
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
  // The folder need not exist, as only names are compared here. A shared parent matters because a
  // rename cannot cross file systems.
  const fs::path target = "/some/folder/history.json";
  const auto a = random_temp_path(target), b = random_temp_path(target);
  EXPECT_EQ(a.parent_path(), target.parent_path());
  EXPECT_TRUE(a.filename().string().starts_with("history.json.tmp-")) << a;
  EXPECT_NE(a, b);
}

TEST(ReadFileContents, EveryByteOrTheSystemsError) {
  TempDir dir;
  std::string bytes(200'000, '\0');
  // As 7 and 256 share no factor, the bytes run through all 256 values, NUL included. A read that
  // stops at a NUL or loses a block cannot match.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write_file(dir / "big", bytes);
  auto read = read_file_contents(dir / "big");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes);
  EXPECT_EQ(read_file_contents(dir / "missing").error(), ENOENT);
  EXPECT_EQ(read_file_contents(dir.path()).error(), EISDIR);
}

TEST(ReadFileContents, OnlyARegularFileAndNoMoreOfItThanTheLimit) {
  TempDir dir;
  write_file(dir / "exact", std::string(1000, 'a'));
  write_file(dir / "one-more", std::string(1001, 'a'));
  fs::create_symlink(dir / "exact", dir / "link-to-exact");
  testing::make_fifo(dir / "fifo");
  fs::create_symlink("/dev/zero", dir / "link-to-zero");
  // Claims a gigabyte without holding one: refused by its size, not read.
  {
    int fd = ::open((dir / "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
  }
  struct Case {
    const char* name;
    fs::path path;
    // The limit is inclusive: with 1000 passed below, 1000 bytes are read and 1001 give EFBIG.
    // Links are followed, and the file type is judged on what they name.
    int error;  // 0: read whole
  } cases[] = {
      {"exactly the limit", dir / "exact", 0},
      {"a link to a regular file", dir / "link-to-exact", 0},
      {"one byte more", dir / "one-more", EFBIG},
      {"a sparse giant", dir / "sparse", EFBIG},
      {"a FIFO nobody writes to", dir / "fifo", EINVAL},
      {"a link to an endless device", dir / "link-to-zero", EINVAL},
      {"a folder", dir.path(), EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::expected<std::string, int> read;
    // Opening a FIFO for reading normally blocks until a writer appears, so the read runs inside a
    // helper whose result also fails the test if the call had to wait.
    ASSERT_TRUE(testing::returns_without_waiting_on({dir / "fifo"}, [&] { read = read_file_contents(c.path, 1000); }));
    if (c.error == 0) {
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, std::string(1000, 'a'));
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(RestrictToOwner, TakesOthersAccessAwayButNeverThroughALink) {
  const UmaskScope mask(0);
  TempDir dir;
  fs::create_directories(dir / "folder");
  write_file(dir / "shared", "x");
  write_file(dir / "group", "x");
  write_file(dir / "owner-read-only", "x");
  write_file(dir / "outside", "x");
  fs::create_symlink(dir / "outside", dir / "link");
  testing::make_fifo(dir / "fifo");
  ::chmod((dir / "folder").c_str(), 0755);
  ::chmod((dir / "shared").c_str(), 0666);
  ::chmod((dir / "group").c_str(), 0640);
  ::chmod((dir / "owner-read-only").c_str(), 0444);
  ::chmod((dir / "outside").c_str(), 0644);
  ::chmod((dir / "fifo").c_str(), 0666);
  struct Case {
    const char* name;
    fs::path path;
    // The path whose mode is checked afterwards. It differs from `path` only for the link, where
    // the file outside must keep its 0644.
    fs::path watched;
    // For folders and regular files this is the old mode with the group's and others' bits
    // cleared: 0640 becomes 0600 and 0444 becomes 0400, so no owner bit is added.
    mode_t expected;
  } cases[] = {
      {"a folder", dir / "folder", dir / "folder", 0700},
      {"a file anyone may write", dir / "shared", dir / "shared", 0600},
      {"a group-readable file", dir / "group", dir / "group", 0600},
      {"the owner's own bits stay", dir / "owner-read-only", dir / "owner-read-only", 0400},
      {"a link: what it names is left alone", dir / "link", dir / "outside", 0644},
      {"a FIFO is no file of ours", dir / "fifo", dir / "fifo", 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testing::returns_without_waiting_on({dir / "fifo"}, [&] { restrict_to_owner(c.path); }));
    EXPECT_EQ(bits_of(c.watched), c.expected);
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  // A missing path is tolerated and must not be created by the call.
  restrict_to_owner(dir / "missing");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(CreatePrivateFolders, NewFoldersAndTheLastOneAreTheOwnersAlone) {
  // With no umask, a folder made with the usual 0777 would stay open to everyone, so the 0700 seen
  // below has to come from the function itself.
  const UmaskScope mask(0);
  TempDir dir;
  fs::create_directories(dir / "existing");
  ::chmod((dir / "existing").c_str(), 0755);
  ASSERT_TRUE(create_private_folders(dir / "existing" / "new" / "data"));
  EXPECT_EQ(bits_of(dir / "existing"), 0755u) << "a parent that was there is not ours to change";
  EXPECT_EQ(bits_of(dir / "existing" / "new"), 0700u);
  EXPECT_EQ(bits_of(dir / "existing" / "new" / "data"), 0700u);

  ::chmod((dir / "existing" / "new" / "data").c_str(), 0755);
  // The last folder exists this time and has been opened up to 0755. The call succeeds all the
  // same and tightens it again.
  ASSERT_TRUE(create_private_folders(dir / "existing" / "new" / "data"));
  EXPECT_EQ(bits_of(dir / "existing" / "new" / "data"), 0700u);

  write_file(dir / "file", "x");
  EXPECT_EQ(create_private_folders(dir / "file" / "data").error(), ENOTDIR);
}

TEST(WriteAll, EveryBytePastPartialWritesAndTheErrorOfAFailedOne) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Far more than a pipe holds: the writes come back partial while the reader drains.
  const std::string bytes(1 << 20, 'x');
  std::string received;
  // The reader has to run alongside the write: once the pipe is full, a blocking write would wait
  // forever for someone to drain it.
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(write_all(fds[1], bytes), 0);
  ::close(fds[1]);
  // The loop in the reader ends at end of file, which comes only after the write end is closed.
  // Joining before that close would hang.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_EQ(received, bytes);

  EXPECT_EQ(write_all(-1, "no file"), EBADF);
  // The descriptor is as bad as in the line above, yet empty input returns 0.
  EXPECT_EQ(write_all(-1, ""), 0) << "nothing to write is no failure";
}

}  // namespace
}  // namespace orvane
