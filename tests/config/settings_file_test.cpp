/*
 * Runs the settings writer and the UTF-8 reader against real files in temporary folders. Most
 * write tests follow one path: prepare what lies at the settings location, write a record, then
 * compare bytes, permission bits or the names in the folder, so a stray temporary file shows up as
 * well as wrong content. The last test kills a child process in the middle of its writes and
 * checks that what remains is one whole record.
 */
#include "config/settings_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/settings_json.h"
#include "config/settings_validation.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// dir has to stay declared before paths, whose initializer uses it. file() spells out the expected
// location by hand instead of asking AppPaths, so a write that lands elsewhere is noticed.
struct Folder {
  TempDir dir;
  AppPaths paths{dir / "share", dir / "cache", dir / "res"};
  fs::path file() const { return dir / "share" / "app.orvane.desktop" / "settings.json"; }
  // Directory iteration has no set order, so the names are sorted to let tests compare and index
  // them. The folder must exist, or the iterator throws.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(file().parent_path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(SettingsFile, WritesTheIndentedRecordAndNothingElse) {
  Folder f;
  auto s = default_app_settings();
  s.obsidianFolder = "/ノート";
  ASSERT_TRUE(write_settings_file(f.paths, s));
  EXPECT_EQ(read_file(f.file()), serialize_app_settings_pretty(s));
  EXPECT_EQ(f.names(), std::vector<std::string>{"settings.json"});
  // Rewriting replaces the whole content.
  s.obsidianFolder.clear();
  // With the folder name emptied the record gets shorter, so bytes left over from writing in place
  // would break the comparison.
  ASSERT_TRUE(write_settings_file(f.paths, s));
  EXPECT_EQ(read_file(f.file()), serialize_app_settings_pretty(s));
  EXPECT_EQ(f.names(), std::vector<std::string>{"settings.json"});
}

// stat follows symbolic links, so for a link this gives the mode of the file it names. The mask
// drops the file type bits: 0100600 becomes 0600.
mode_t mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Extra request headers in the file may carry credentials: whatever the
// umask and the modes a copied file came with, nobody else may read it.
TEST(SettingsFile, TheFileAndItsFolderAreTheUsersAlone) {
  // The umask belongs to the whole process, so it is put back at the end. Under 022 a file created
  // with 0666 comes out as 0644, so the 0600 expected below cannot be the umask's doing.
  const mode_t old_mask = ::umask(022);
  struct Case {
    const char* name;
    std::optional<mode_t> replaced;  // none: no file yet
  } cases[] = {{"a first file", std::nullopt},
               {"over one others can read", 0644},
               {"over one anyone may write", 0666},
               {"over one already private", 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    fs::create_directories(f.file().parent_path());
    // The folder already exists with a wider mode, so a mode applied only on creation would not
    // pass; the write has to narrow it.
    ASSERT_EQ(::chmod(f.file().parent_path().c_str(), 0755), 0);
    if (c.replaced) {
      write_file(f.file(), "{}");
      // chmod ignores the umask, so 0666 really is 0666 here.
      ASSERT_EQ(::chmod(f.file().c_str(), *c.replaced), 0);
    }
    ASSERT_TRUE(write_settings_file(f.paths, default_app_settings()));
    EXPECT_EQ(mode_of(f.file()), 0600u);
    EXPECT_EQ(mode_of(f.file().parent_path()), 0700u);
  }
  ::umask(old_mask);
}

TEST(SettingsFile, ThroughASymbolicLinkTheFileItNamesIsReplaced) {
  struct Case {
    const char* name;
    std::function<fs::path(const Folder&)> link;  // makes the link(s), returns the real file
  } cases[] = {
      {"a relative link",
       [](const Folder& f) {
         // A relative target is resolved from the link's own folder, share/app.orvane.desktop, so
         // two steps up lead to the temporary folder.
         fs::create_symlink("../../dotfiles/orvane.json", f.file());
         return f.dir / "dotfiles" / "orvane.json";
       }},
      {"an absolute link",
       [](const Folder& f) {
         fs::create_symlink(f.dir / "dotfiles" / "orvane.json", f.file());
         return f.dir / "dotfiles" / "orvane.json";
       }},
      {"a chain of two",
       [](const Folder& f) {
         fs::create_symlink(f.dir / "dotfiles" / "current.json", f.file());
         // This name is resolved inside dotfiles, where the second link lives, not beside
         // settings.json.
         fs::create_symlink("orvane.json", f.dir / "dotfiles" / "current.json");
         return f.dir / "dotfiles" / "orvane.json";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    fs::create_directories(f.file().parent_path());
    fs::create_directories(f.dir / "dotfiles");
    auto real = f.dir / "dotfiles" / "orvane.json";
    write_file(real, serialize_app_settings_pretty(default_app_settings()));
    ASSERT_EQ(c.link(f), real);
    // The raw text of the link, unresolved, so turning a relative link into an absolute one would
    // also be caught.
    const auto link_text = fs::read_symlink(f.file());

    auto s = default_app_settings();
    s.obsidianFolder = "/vault";
    ASSERT_TRUE(write_settings_file(f.paths, s));
    ASSERT_TRUE(fs::is_symlink(f.file())) << "the link stays a link";
    EXPECT_EQ(fs::read_symlink(f.file()), link_text);
    EXPECT_EQ(read_file(real), serialize_app_settings_pretty(s));
    EXPECT_EQ(mode_of(real), 0600u);
    EXPECT_EQ(f.names(), std::vector<std::string>{"settings.json"});
    std::size_t beside_real = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(real.parent_path())) ++beside_real;
    // The chain case keeps its middle link, current.json, next to the real file, which makes two
    // entries; the other cases have one.
    EXPECT_EQ(beside_real, fs::is_symlink(real.parent_path() / "current.json") ? 2u : 1u) << "no temporary file left";
  }

  {
    SCOPED_TRACE("a link to a damaged file: that file's text is kept aside");
    Folder f;
    fs::create_directories(f.file().parent_path());
    write_file(f.dir / "damaged.json", "{oops");
    fs::create_symlink(f.dir / "damaged.json", f.file());
    ASSERT_TRUE(write_settings_file(f.paths, default_app_settings()));
    EXPECT_TRUE(fs::is_symlink(f.file()));
    EXPECT_EQ(parse_app_settings_text(read_file(f.dir / "damaged.json")), default_app_settings());
    auto names = f.names();
    ASSERT_EQ(names.size(), 2u);
    // The copy lies beside the link, not beside the damaged file. Sorted order puts it after
    // settings.json, hence index 1.
    EXPECT_EQ(read_file(f.file().parent_path() / names[1]), "{oops");
  }
  {
    SCOPED_TRACE("a link that names a file not made yet");
    Folder f;
    fs::create_directories(f.file().parent_path());
    // The target need not exist when a link is made, so this one dangles until the write creates
    // new.json.
    fs::create_symlink(f.dir / "new.json", f.file());
    ASSERT_TRUE(write_settings_file(f.paths, default_app_settings()));
    EXPECT_TRUE(fs::is_symlink(f.file()));
    EXPECT_EQ(read_file(f.dir / "new.json"), serialize_app_settings_pretty(default_app_settings()));
  }
}

TEST(SettingsFile, ARecordTooLargeToBeReadBackIsNotWritten) {
  Folder f;
  ASSERT_TRUE(write_settings_file(f.paths, default_app_settings()));
  const auto before = read_file(f.file());
  auto s = default_app_settings();
  // This value alone fills the limit, and the JSON around it pushes the record over.
  s.obsidianFolder = std::string(kSettingsFileByteLimit, 'a');
  auto written = write_settings_file(f.paths, s);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::error_code(EFBIG, std::system_category()).message());
  EXPECT_EQ(read_file(f.file()), before);
  EXPECT_EQ(f.names(), std::vector<std::string>{"settings.json"});
}

TEST(SettingsFile, Failures) {
  {
    SCOPED_TRACE("invalid record: nothing written");
    Folder f;
    auto s = default_app_settings();
    s.inputMode = "x";
    EXPECT_EQ(write_settings_file(f.paths, s).error(), "録音方式が正しくありません。");
    // Even the folder is absent, so validation has to come before any folder is created.
    EXPECT_FALSE(fs::exists(f.file().parent_path()));
  }
  {
    SCOPED_TRACE("no folder: the path service's text");
    // The two errors differ, so the check also shows which of the paths is asked for.
    AppPaths paths(std::unexpected(std::string("HOME is not set")), std::unexpected(std::string("x")), "/");
    EXPECT_EQ(write_settings_file(paths, default_app_settings()).error(), "HOME is not set");
  }
  {
    SCOPED_TRACE("folder cannot be created: the system's text");
    TempDir dir;
    write_file(dir / "share", "a file where the folder should be");
    AppPaths paths(dir / "share", dir / "cache", "/");
    auto written = write_settings_file(paths, default_app_settings());
    ASSERT_FALSE(written);
    // share is a regular file, so making a folder below it fails with ENOTDIR.
    EXPECT_EQ(written.error(), std::error_code(ENOTDIR, std::system_category()).message());
  }
}

TEST(SettingsFile, UnusableFileIsKeptAsideOnce) {
  Folder f;
  fs::create_directories(f.file().parent_path());
  write_file(f.file(), "{\"shortcut\": oops");
  ASSERT_TRUE(write_settings_file(f.paths, default_app_settings()));
  auto names = f.names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "settings.json");
  EXPECT_TRUE(names[1].starts_with("settings.json.invalid-"));
  EXPECT_EQ(read_file(f.file().parent_path() / names[1]), "{\"shortcut\": oops");
  EXPECT_EQ(parse_app_settings_text(read_file(f.file())), default_app_settings());

  // A second bad file in the same second gets its own name.
  write_file(f.file(), "\xFF\xFE");
  ASSERT_TRUE(write_settings_file(f.paths, default_app_settings()));
  // This write finds the good file left by the one before and sets nothing aside. The three names
  // are settings.json and one copy for each bad file.
  ASSERT_TRUE(write_settings_file(f.paths, default_app_settings()));
  EXPECT_EQ(f.names().size(), 3u);
}

TEST(SettingsFile, ReadsOnlyUtf8) {
  TempDir dir;
  struct Case {
    std::string bytes;
    bool reads;
  };
  // The last case gives its length because a string built from the bare literal would stop at the
  // zero byte and hold three bytes instead of four.
  const Case cases[] = {
      {"abc日本\U0001F600", true},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE3\x81", false},          // cut short
      {std::string("\xFF\xFE{\0", 4), false},
  };
  for (const auto& c : cases) {
    write_file(dir / "f", c.bytes);
    auto read = read_utf8_file(dir / "f");
    EXPECT_EQ(read.has_value(), c.reads) << c.bytes;
    if (!c.reads) {
      // not_found is kept for a missing file; bad bytes in a file that exists are a different
      // error.
      EXPECT_FALSE(read.error().not_found);
    }
  }
  EXPECT_TRUE(read_utf8_file(dir / "missing").error().not_found);
}

// Records of very different sizes, so a torn file could not pass as one.
AppSettings record_number(int n) {
  // The whole record follows from n, which is stored as the language so a reader can rebuild it.
  // For n = 1 the folder is 7919 times 'b'; for n = 6, 47514 % 40000 gives 7514 times 'g'. The
  // product is taken in long long because the crash test reaches n above 2900000, where it would
  // overflow a 32-bit int.
  auto s = default_app_settings();
  s.obsidianFolder =
      std::string(static_cast<std::size_t>(static_cast<long long>(n) * 7919 % 40000), static_cast<char>('a' + n % 26));
  s.transcriptionLanguage = std::to_string(n);
  return s;
}

TEST(SettingsFileCrash, KilledWriterAlwaysLeavesACompleteFile) {
  Folder f;
  // Written before the first fork, so there is a complete file even if a child dies before
  // finishing one write.
  ASSERT_TRUE(write_settings_file(f.paths, record_number(0)));
  for (int round = 0; round < 30; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop, so it cannot run on into the parent's checks; only a
      // signal ends it.
      for (int n = 1;; ++n) (void)write_settings_file(f.paths, record_number(round * 100000 + n));
    }
    // The delay runs from 500 to 10470 microseconds over eleven rounds and then repeats, so the
    // kill lands at different points of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 997 * (round % 11)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Shows that the child was killed rather than having exited by itself. As it has been waited
    // for, nothing writes to the file while it is read below.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto parsed = parse_app_settings_text(read_file(f.file()));
    ASSERT_TRUE(parsed) << "round " << round << ": " << parsed.error();
    EXPECT_TRUE(validate_settings(*parsed));
    // Rebuilding the record from its stored number catches a file that parses but mixes two
    // writes.
    EXPECT_EQ(*parsed, record_number(std::stoi(parsed->transcriptionLanguage)));
  }
}

}  // namespace
}  // namespace orvane
