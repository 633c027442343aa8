// DPAPI key files, the speech server's process tree as a job, and the
// Windows PATH search, against the real system calls (Wine runs them).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "config/app_settings.h"
#include "engine/whisper_server_location.h"
#include "platform/windows/dpapi_key_protector.h"
#include "platform/windows/path_list_windows.h"
#include "platform/windows/process_tree.h"
#include "services/api_key_store.h"
#include "support/temp_dir.h"
#include "windows_test_support.h"

namespace orvane {
namespace {

using testing::TempDir;

// Each test builds its own folders, so no saved key reaches another test. The temporary folder is
// declared first because the paths are built from it, and members are initialised in order of
// declaration.
struct KeyFiles {
  TempDir dir;
  AppPaths paths{dir / "Roaming", dir / "Local", dir / "resources"};
  DpapiKeyProtector protector;

  // The location is spelled out here instead of being asked of the store, so a change to the
  // folder names or to the ".bin" suffix fails these tests. Keys already saved by users would no
  // longer be found after such a change.
  std::filesystem::path file(const char* name) const {
    return dir / "Roaming" / "app.orvane.desktop" / "secrets" / (std::string(name) + ".bin");
  }
};

// The typed and stored columns differ where a key has blanks around it: "  sk-or-v1-abc " is
// stored without its spaces, and the Japanese key loses a leading U+3000 and a trailing tab.
TEST(DpapiKeys, ThreeKeysRoundTripThroughTheirFiles) {
  KeyFiles keys;
  EXPECT_EQ(read_secret_status(keys.paths, keys.protector), (SecretStatus{false, false, false}));
  const struct {
    const char* provider;
    const char* file;
    std::string typed;
    std::string stored;
  } cases[] = {
      {"openrouter", "openrouter-api-key", "  sk-or-v1-abc ", "sk-or-v1-abc"},
      {"compatible", "compatible-api-key", "\u3000ローカル鍵\t", "ローカル鍵"},
      {"soniox", "soniox-api-key", "snx-0123456789", "snx-0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    ASSERT_TRUE(save_api_key(keys.paths, keys.protector, c.provider, c.typed));
    auto sealed = testing::read_whole_file(keys.file(c.file));
    ASSERT_TRUE(sealed);
    // The file holds the blob alone, never the key in the clear.
    EXPECT_EQ(sealed->find(c.stored), std::string::npos);
    // Unsealing the raw file bytes and loading through the store must agree. A failure turns into
    // "<error>", which matches no key, so it shows up as a plain mismatch.
    EXPECT_EQ(keys.protector.unprotect(*sealed).value_or("<error>"), c.stored);
    EXPECT_EQ(load_api_key(keys.paths, keys.protector, c.provider).value_or("<error>"), c.stored);
  }
  EXPECT_EQ(read_secret_status(keys.paths, keys.protector), (SecretStatus{true, true, true}));

  // A second save replaces the file whole and leaves nothing beside it.
  ASSERT_TRUE(save_api_key(keys.paths, keys.protector, "soniox", "snx-new"));
  EXPECT_EQ(load_api_key(keys.paths, keys.protector, "soniox").value_or("<error>"), "snx-new");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(keys.file("soniox-api-key").parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives no promised order, so the names are sorted before they are
  // compared. A leftover temporary file would appear as a fourth name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"compatible-api-key.bin", "openrouter-api-key.bin", "soniox-api-key.bin"}));
}

TEST(DpapiKeys, DamagedBlobsAreRefusedNotDecoded) {
  KeyFiles keys;
  ASSERT_TRUE(save_api_key(keys.paths, keys.protector, "openrouter", "sk-or-v1-secret"));
  const std::string sealed = *testing::read_whole_file(keys.file("openrouter-api-key"));
  // Guards the index below: with more than 40 bytes, size() - 40 cannot wrap around.
  ASSERT_GT(sealed.size(), 40u);
  std::string tampered = sealed;
  // XOR with a value other than zero is certain to change the byte, whatever the blob holds there.
  tampered[tampered.size() - 40] ^= 0x5A;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated", sealed.substr(0, sealed.size() / 2)},
      {"one byte short", sealed.substr(0, sealed.size() - 1)},
      {"a byte changed", tampered},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the whole file, so the damage does not add up from one case to the
    // next.
    testing::write_file(keys.file("openrouter-api-key"), c.bytes);
    auto loaded = load_api_key(keys.paths, keys.protector, "openrouter");
    ASSERT_FALSE(loaded) << *loaded;
    // rfind with position 0 can match only at the start, so this is a prefix test. The system's
    // error number must follow somewhere after it.
    EXPECT_EQ(loaded.error().rfind(kKeyProtectionError, 0), 0u) << loaded.error();
    EXPECT_NE(loaded.error().find("(os error "), std::string::npos) << loaded.error();
    // The file is still there, yet its key does not count as stored: the status depends on more
    // than the file's existence.
    EXPECT_FALSE(read_secret_status(keys.paths, keys.protector).stored("openrouter"));
  }
}

// Starts the helper's "tree" mode in a job and returns the ids it reports.
struct Tree {
  DWORD child = 0, grandchild = 0;
  bool in_job = false, console = false;
};

// The process goes into the caller's optional, so the caller decides when the tree ends, even if
// the report never arrives. An empty result means that the start failed or the wait ran out.
std::optional<Tree> start_tree(const TempDir& dir, std::optional<JobProcess>& job) {
  auto report = dir / "tree.txt";
  auto started = JobProcess::start(testing::helper_program(), {L"tree", report.native()});
  // EXPECT is used because the ASSERT macros return without a value and do not compile in a
  // function that returns one. The next line leaves by hand.
  EXPECT_TRUE(started) << (started ? "" : started.error());
  if (!started) return std::nullopt;
  job.emplace(std::move(*started));
  unsigned long child = 0, grandchild = 0;
  int in_job = 0, console = 0;
  // The report is complete once all four numbers can be read from it.
  auto parsed = [&] {
    auto text = testing::read_whole_file(report);
    return text && std::sscanf(text->c_str(), "%lu %lu %d %d", &child, &grandchild, &in_job, &console) == 4;
  };
  if (!testing::wait_until(parsed)) return std::nullopt;
  return Tree{child, grandchild, in_job != 0, console != 0};
}

// Waits up to 30 seconds. A timeout and a failed wait both count as not ended.
bool ended(HANDLE process) { return WaitForSingleObject(process, 30000) == WAIT_OBJECT_0; }

// Ends a process the tree left behind, so a failing test leaves nothing running.
struct Reaped : testing::OwnedHandle {
  // Has to be opened while the process still runs. From then on the handle refers to that very
  // process, even if Windows gives its id to a new one later.
  explicit Reaped(DWORD pid) : OwnedHandle(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid)) {}
  ~Reaped() {
    if (h) TerminateProcess(h, 9);
  }
};

TEST(ServerProcessTree, ChildAndGrandchildEndWhenTheJobCloses) {
  TempDir dir;
  std::optional<JobProcess> job;
  auto tree = start_tree(dir, job);
  ASSERT_TRUE(tree);
  // The helper reports its own id, so equality shows that the job started the helper directly,
  // with no process in between.
  EXPECT_EQ(tree->child, job->pid());
  EXPECT_TRUE(tree->in_job) << "the child ran before it was in the job";
  EXPECT_FALSE(tree->console) << "the child has a console window";
  Reaped child(tree->child);
  Reaped grandchild(tree->grandchild);
  ASSERT_TRUE(child.h && grandchild.h);
  // A wait of zero only asks for the state: the grandchild must still run here, or its end below
  // would prove nothing.
  EXPECT_EQ(WaitForSingleObject(grandchild.h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The outer value is the success of the query, the inner one the exit code. An empty inner value
  // means that the process still runs.
  EXPECT_EQ(job->check_exit().value(), std::nullopt);

  job.reset();  // the last handle of the job
  EXPECT_TRUE(ended(child.h));
  EXPECT_TRUE(ended(grandchild.h));
}

TEST(ServerProcessTree, KillTreeEndsBothAndReportsTheExit) {
  TempDir dir;
  std::optional<JobProcess> job;
  auto tree = start_tree(dir, job);
  ASSERT_TRUE(tree);
  Reaped grandchild(tree->grandchild);
  ASSERT_TRUE(grandchild.h);
  job->kill_tree();
  EXPECT_TRUE(ended(grandchild.h));
  // A failed query is turned into "no exit code yet", so the wait goes on until its limit instead
  // of throwing from value().
  ASSERT_TRUE(testing::wait_until([&] { return job->check_exit().value_or(std::nullopt).has_value(); }));
  // The helper's own return codes are 0 and 2 to 8, so 1 can only come from being ended from
  // outside.
  EXPECT_EQ(job->check_exit().value(), std::optional<DWORD>(1));
  job->kill_tree();  // a second stop of an ended tree is harmless
}

TEST(ServerProcessTree, AProgramThatCannotStartIsReported) {
  TempDir dir;
  // The folder is fresh and empty, so the program is certain to be missing. Error 2 is the
  // system's "file not found".
  auto started = JobProcess::start(dir / "missing.exe", {});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("(os error 2)"), std::string::npos) << started.error();
}

TEST(ServerProcessTree, ArgumentsAreQuotedAsTheRunTimeReadsThem) {
  const struct {
    std::wstring in, out;
  } cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"with space", L"\"with space\""},
      {L"C:\\Program Files\\w\\", L"\"C:\\Program Files\\w\\\\\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"C:\\no\\space", L"C:\\no\\space"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.in), c.out);
}

// Quotes switch the splitting off and on, even in the middle of an entry, and are dropped from the
// result. Empty entries are kept: ";;C:\a;" gives four, and an empty string gives one. An unclosed
// quote runs to the end.
TEST(WindowsPathList, SplitsAtSemicolonsOutsideQuotes) {
  const struct {
    const char* path;
    std::vector<std::string> entries;
  } cases[] = {
      {"C:\\a;D:\\b", {"C:\\a", "D:\\b"}},
      {"\"C:\\x;y\";D:\\b", {"C:\\x;y", "D:\\b"}},
      {"C:\\Pro\"gram; Fi\"les;E:\\", {"C:\\Program; Files", "E:\\"}},
      {";;C:\\a;", {"", "", "C:\\a", ""}},
      {"", {""}},
      {"\"unclosed;C:\\a", {"unclosed;C:\\a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(split_windows_path_list(c.path), c.entries);
  }
}

TEST(WindowsPathList, TheServerIsFoundInAQuotedEntryAndNeverInTheCurrentFolder) {
  TempDir dir;
  const auto quoted = dir / "with;semicolon";
  const auto later = dir / "later";
  testing::write_file(quoted / "whisper-server.exe", "MZ");
  testing::write_file(later / "whisper-server.exe", "MZ");
  // The bait: a copy in the folder that becomes the current one. No case may find it.
  testing::write_file(dir / "whisper-server.exe", "MZ");
  // A folder with the program's name, so a lookup that only asked whether the path exists would
  // stop here.
  std::filesystem::create_directories(dir / "folder-only" / "whisper-server.exe");
  AppPaths paths(dir / "Roaming", dir / "Local", dir / "resources");
  auto cwd = std::filesystem::current_path();
  // With this as the current folder, "." and "later" both lead to a real copy. Finding nothing in
  // the third case therefore shows that relative entries are skipped, not that they missed.
  std::filesystem::current_path(dir.path());
  auto text = [](const std::filesystem::path& p) { return p.string(); };
  const struct {
    std::string path;
    std::optional<std::filesystem::path> found;
  } cases[] = {
      {"\"" + text(quoted) + "\";" + text(later), quoted / "whisper-server.exe"},
      {text(dir / "folder-only") + ";" + text(later), later / "whisper-server.exe"},
      // Empty and relative entries would run a program from the current folder.
      {";.;later", std::nullopt},
      {text(quoted), std::nullopt},  // unquoted, the ";" splits it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // No own executable is passed, so the folder of the test program plays no part and the path
    // string decides.
    auto found = locate_whisper_server(paths, default_app_settings(), ExecutableSearch{std::nullopt, c.path});
    if (c.found) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(*found, *c.found);
    } else {
      ASSERT_FALSE(found) << *found;
      EXPECT_EQ(found.error(), "whisper.cppサーバーが見つかりません。確認した場所: the application's resource folder");
    }
  }
  // Put back before the temporary folder is destroyed, as Windows does not remove a folder that is
  // a process's current one.
  std::filesystem::current_path(cwd);
}

TEST(WindowsPathList, TheOwnExecutableIsKnown) {
  auto search = ExecutableSearch::from_process();
  ASSERT_TRUE(search.own_executable);
  // Tied to the name the test program is built under; renaming that program means changing this
  // line too.
  EXPECT_EQ(search.own_executable->filename(), "windows_platform_test.exe");
  EXPECT_TRUE(search.path_variable);
}

}  // namespace
}  // namespace orvane
