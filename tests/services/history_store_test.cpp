/*
 * Reads, changes and rewrites the history file and checks its exact form, its limits and its
 * behaviour under faults, threads and kills. A change reads the whole file, alters the list with
 * the newest entry first, and replaces the file in one step, so a reader meets the old text or the
 * new and nothing between. A file that cannot be read in is moved aside before a new one is
 * written. The later tests send the same changes through the command dispatcher and the task pool,
 * where calls must take effect in the order they were made.
 */
#include "services/history_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app/command_dispatcher.h"
#include "base/task_runtime.h"
#include "services/api_key_store.h"
#include "services/key_protector.h"
#include "services/recording_sound_sink.h"
#include "services/services_test_support.h"
#include "services/user_data_commands.h"
#include "support/fifo.h"
#include "support/polling.h"
#include "support/recording_emitter.h"

namespace orvane {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The target follows from the file name: with one the entry is an "obsidian" entry, without one a
// "paste" entry. Braced initialisers run from left to right, so file is tested before it is moved
// from.
HistoryEntry entry(std::string id, std::string text = "t", std::optional<std::string> file = std::nullopt) {
  return HistoryEntry{std::move(id), "2025-03-07 09:05:00", file ? "obsidian" : "paste", std::move(text),
                      false,         std::move(file)};
}

AppSettings settings_with_history(bool enabled) {
  AppSettings s = default_app_settings();
  s.historyEnabled = enabled;
  return s;
}

TEST(HistoryFileForm, GoldenBytes) {
  std::vector<HistoryEntry> entries = {
      {"0b7a4c1e-2f3d-4a5b-8c6d-7e8f9a0b1c2d", "2025-03-07 09:40:12", "obsidian",
       "会議のメモ \"引用\" と\\記号\n二行目\t\r\b\f\x01\x1f", true, "2025-03-07.md"},
      {"11111111-2222-4333-8444-555555555555", "2025-03-07 09:05:00", "paste", "こんにちは", false, std::nullopt},
  };
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"id\": \"0b7a4c1e-2f3d-4a5b-8c6d-7e8f9a0b1c2d\",\n"
      "    \"timestamp\": \"2025-03-07 09:40:12\",\n"
      "    \"target\": \"obsidian\",\n"
      "    \"text\": \"会議のメモ \\\"引用\\\" と\\\\記号\\n二行目\\t\\r\\b\\f\\u0001\\u001f\",\n"
      "    \"proofreadingApplied\": true,\n"
      "    \"fileName\": \"2025-03-07.md\"\n"
      "  },\n"
      "  {\n"
      "    \"id\": \"11111111-2222-4333-8444-555555555555\",\n"
      "    \"timestamp\": \"2025-03-07 09:05:00\",\n"
      "    \"target\": \"paste\",\n"
      "    \"text\": \"こんにちは\",\n"
      "    \"proofreadingApplied\": false\n"
      "  }\n"
      "]";
  EXPECT_EQ(history_file_text(entries), expected);
  // An empty list has no line ends inside the brackets, unlike a list with entries.
  EXPECT_EQ(history_file_text({}), "[]");

  TempDir dir;
  auto path = dir / "history.json";
  ASSERT_TRUE(save_history(path, entries));
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(load_history(path), entries);
  // The name used while writing must be gone once the save is done.
  EXPECT_FALSE(std::filesystem::exists(dir / "history.json.tmp"));
}

TEST(HistoryReader, AcceptsAndRefuses) {
  const std::string ok = R"({"id":"a","timestamp":"t","target":"paste","text":"x","proofreadingApplied":false})";
  // An entry of very many members (a file within its size bound can hold a
  // million): read in one pass, the repeat at its end still found.
  std::string many = R"([{"id":"a","timestamp":"t","target":"paste","text":"x","proofreadingApplied":false)";
  // The 100000 added keys all differ, so the parser has to remember them to notice the repeated
  // "k99999" in a later case.
  for (int i = 0; i < 100000; ++i) many += ",\"k" + std::to_string(i) + "\":0";
  // A member of another key nested so that the whole file reaches `depth`
  // (the list and the entry take two levels).
  auto nested_extra = [&](std::size_t depth) {
    // Drops the closing brace of a good entry, adds the nested member and closes again. For depth
    // 5 the member is "[[[" and "]]]", which with the list and the entry makes five levels.
    return "[" + ok.substr(0, ok.size() - 1) + ",\"extra\":" + std::string(depth - 2, '[') +
           std::string(depth - 2, ']') + "}]";
  };
  // Hostile files well under the size limit.
  const std::size_t brackets = 5'000'000;
  std::string chain;
  // Six bytes open two levels and two bytes close them, so this text is about 10.4 MB and 2.6
  // million levels deep, with lists and objects taking turns.
  for (std::size_t i = 0; i < 1'300'000; ++i) chain += "[{\"a\":";
  chain += "0";
  for (std::size_t i = 0; i < 1'300'000; ++i) chain += "}]";
  // As a hostile file has it: lists in lists to the nesting limit, over and over.
  std::string nested_lists = "[";
  // One level less than the limit, because the enclosing list takes the first. The depth is thus
  // allowed, and the refusal has to come from the elements not being entries.
  const std::string one_nest = std::string(kHistoryNestingLimit - 1, '[') + std::string(kHistoryNestingLimit - 1, ']');
  while (nested_lists.size() + one_nest.size() + 2 < kHistoryFileByteLimit) nested_lists += one_nest + ",";
  nested_lists += one_nest + "]";
  // Parsing is all or nothing: one bad entry refuses the file. As an object, an entry may omit
  // fileName or have null there. As a list it needs all six values, so five or seven are refused.
  // Members with other keys are skipped, yet their nesting and repeated keys are still checked.
  struct Case {
    const char* name;
    std::string text;
    int entries;  // -1: refused
  } cases[] = {
      {"empty array", "[]", 0},
      {"surrounding blanks and line ends", " \r\n\t[" + ok + "]\r\n \t", 1},
      {"members in any order, others skipped",
       R"([{"text":"x","extra":{"a":[1,2]},"proofreadingApplied":true,"target":"t","timestamp":"t","id":"a"}])", 1},
      {"fileName null",
       R"([{"id":"a","timestamp":"t","target":"paste","text":"x","proofreadingApplied":false,"fileName":null}])", 1},
      {"positional form", R"([["a","t","obsidian","x",true,"2025-03-07.md"],["b","t","paste","y",false,null]])", 2},
      {"byte-order mark", "\xEF\xBB\xBF[" + ok + "]", -1},
      {"not UTF-8",
       "[{\"id\":\"\xFF\",\"timestamp\":\"t\",\"target\":\"p\",\"text\":\"x\",\"proofreadingApplied\":false}]", -1},
      {"text after the array", "[" + ok + "] x", -1},
      {"second array", "[][]", -1},
      {"not an array", "{}", -1},
      {"empty file", "", -1},
      {"missing proofreadingApplied", R"([{"id":"a","timestamp":"t","target":"paste","text":"x"}])", -1},
      {"proofreadingApplied not bool",
       R"([{"id":"a","timestamp":"t","target":"p","text":"x","proofreadingApplied":0}])", -1},
      {"id not text", R"([{"id":1,"timestamp":"t","target":"p","text":"x","proofreadingApplied":false}])", -1},
      {"fileName a number",
       R"([{"id":"a","timestamp":"t","target":"p","text":"x","proofreadingApplied":false,"fileName":3}])", -1},
      {"repeated key", R"([{"id":"a","id":"b","timestamp":"t","target":"p","text":"x","proofreadingApplied":false}])",
       -1},
      {"one bad entry among good ones", "[" + ok + "," + ok + ",3]", -1},
      {"positional form of five", R"([["a","t","p","x",true]])", -1},
      {"positional form with a bool file name", R"([["a","t","p","x",true,false]])", -1},
      {"truncated", "[" + ok.substr(0, 20), -1},
      {"many members, others skipped", many + "}]", 1},
      {"many members, the last one repeated", many + ",\"k99999\":1}]", -1},
      {"another member nested to the limit", nested_extra(kHistoryNestingLimit), 1},
      {"another member nested one level past it", nested_extra(kHistoryNestingLimit + 1), -1},
      {"ten megabytes of nested lists", std::string(brackets, '[') + std::string(brackets, ']'), -1},
      {"a chain of lists and objects", chain, -1},
      {"lists nested to the limit, to the size limit", nested_lists, -1},
      {"a value alone", "\"x\"", -1},
      {"an entry's member holding a list",
       R"([{"id":["a"],"timestamp":"t","target":"p","text":"x","proofreadingApplied":false}])", -1},
      {"an entry's member holding an object",
       R"([{"id":"a","timestamp":"t","target":"p","text":{},"proofreadingApplied":false}])", -1},
      {"a list in the positional form", R"([["a","t","p","x",true,["f"]]])", -1},
      {"positional form of seven", R"([["a","t","p","x",true,null,null]])", -1},
      {"a repeated key inside another member", "[" + ok.substr(0, ok.size() - 1) + R"(,"extra":[{"a":1,"a":2}]}])", -1},
      {"another member holding lists and objects",
       "[" + ok.substr(0, ok.size() - 1) + R"(,"extra":[{"a":[{}]},[[1]]]},)" + ok + "]", 2},
  };
  for (const auto& c : cases) {
    auto parsed = parse_history_text(c.text);
    if (c.entries < 0) {
      EXPECT_FALSE(parsed.has_value()) << c.name;
    } else {
      // Has to be an ASSERT, as the next line reads through parsed.
      ASSERT_TRUE(parsed.has_value()) << c.name;
      EXPECT_EQ(static_cast<int>(parsed->size()), c.entries) << c.name;
    }
  }
}

TEST(HistoryReader, ExtraMembersAndNullFileNameVanishAtNextSave) {
  TempDir dir;
  auto paths = testing::paths_in(dir);
  auto path = *history_file_path(paths);
  write_file(
      path,
      R"([{"id":"a","timestamp":"t","target":"obsidian","text":"x","proofreadingApplied":false,"fileName":"2025-03-07.md","color":"red"},)"
      R"({"id":"b","timestamp":"t","target":"paste","text":"y","proofreadingApplied":true,"fileName":null}])");
  // No entry has this id, but the delete still loads the file and writes it again, and that
  // rewrite is what drops the unknown member and the null.
  ASSERT_TRUE(delete_history_entry(paths, "nothing"));
  auto text = read_file(path);
  EXPECT_EQ(text.find("color"), std::string::npos);
  EXPECT_EQ(text.find("null"), std::string::npos);
  auto listed = get_history(paths);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["fileName"], "2025-03-07.md");
  EXPECT_FALSE(listed[1].contains("fileName"));
}

TEST(HistoryChanges, CapAtFiveHundred) {
  TempDir dir;
  auto paths = testing::paths_in(dir);
  auto path = *history_file_path(paths);
  std::vector<HistoryEntry> many;
  for (int i = 0; i < 600; ++i) many.push_back(entry("id-" + std::to_string(i)));

  // 500 stored: one more keeps 500, the oldest gone.
  ASSERT_TRUE(save_history(path, {many.begin(), many.begin() + 500}));
  // Stored are id-0 to id-499. The new entry goes in front, so id-0 moves to index 1, id-499 falls
  // off the end and id-498 becomes the last.
  record_history(paths, settings_with_history(true), "display", "新しい", false, std::nullopt);
  auto after = load_history(path);
  ASSERT_EQ(after.size(), 500u);
  EXPECT_EQ(after.front().text, "新しい");
  EXPECT_EQ(after.front().target, "display");
  EXPECT_EQ(after[1].id, "id-0");
  EXPECT_EQ(after.back().id, "id-498");

  // A longer hand-written file is listed whole, not cut by a delete, cut by a record.
  ASSERT_TRUE(save_history(path, many));
  EXPECT_EQ(get_history(paths).size(), 600u);
  // A delete takes out what was asked for and never trims, so 600 becomes 599 although the cap is
  // 500.
  ASSERT_TRUE(delete_history_entry(paths, "id-5"));
  EXPECT_EQ(load_history(path).size(), 599u);
  // 599 entries and the new one make 600, of which the first 500 are kept.
  ASSERT_TRUE(prepend_history_entry(paths, entry("newest")));
  EXPECT_EQ(load_history(path).size(), 500u);
}

// Every change writes a file the next read takes in: the reader refuses one
// beyond kHistoryFileByteLimit and the history would vanish from the window.
TEST(HistoryChanges, NeverWritesAFileTheReaderRefuses) {
  TempDir dir;
  auto paths = testing::paths_in(dir);
  auto path = *history_file_path(paths);
  auto settings = settings_with_history(true);
  // Long dictations: a few hundred of them reach the limit before the cap does.
  const std::string long_text(40'000, 'x');
  // As many as fit: the file is "[\n", the entries' blocks joined by ",\n", "\n]".
  const std::size_t block = history_file_text({entry("old-000", long_text)}).size() - 4;
  // A file of n such entries has n * (block + 2) + 2 bytes, counting the separators and the frame.
  // Solved for n and rounded down, this is the largest number that fits.
  const std::size_t before = (kHistoryFileByteLimit - 2) / (block + 2);
  // The byte limit has to be reached before the entry cap, or the cap would do the dropping and
  // this test would show nothing.
  ASSERT_LT(before, kHistoryLimit);
  std::vector<HistoryEntry> stored;
  // Padding the number to three digits keeps all ids as long as "old-000", on which the block size
  // was measured.
  for (std::size_t i = 0; i < before; ++i) stored.push_back(entry(fmt::format("old-{:03}", i), long_text));
  ASSERT_TRUE(save_history(path, stored));

  // A new long entry pushes out the oldest ones, never itself.
  record_history(paths, settings, "paste", "new" + long_text, false, std::nullopt);
  EXPECT_LE(std::filesystem::file_size(path), kHistoryFileByteLimit);
  auto now = load_history(path);
  ASSERT_FALSE(now.empty());
  EXPECT_EQ(now.front().text, "new" + long_text);
  // The file was as full as it could be, so at least one old entry had to make room for the new
  // one.
  EXPECT_LT(now.size(), before + 1);
  EXPECT_EQ(now[1].id, "old-000") << "the newest of the old ones stay";
  // Index 0 is the new entry, so the old ones are shifted by one and the last of them carries the
  // number size - 2.
  EXPECT_EQ(now.back().id, fmt::format("old-{:03}", now.size() - 2)) << "the oldest went";

  // One entry larger than any readable file is not recorded; the stored
  // history stays as it was, and the change says why.
  const auto kept = read_file(path);
  // Its text alone is beyond the limit, so dropping all the others would not help. Emptying the
  // history for an entry that cannot be stored anyway would be the worst outcome.
  auto refused = prepend_history_entry(paths, entry("giant", std::string(kHistoryFileByteLimit + 1, 'g')));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "履歴を保存できませんでした: File too large (os error 27)");
  EXPECT_EQ(read_file(path), kept);

  // A compact hand-written file that the indented form would blow up past the
  // limit: a delete fails rather than cut entries or leave an unreadable file.
  std::string compact = "[";
  // An entry takes roughly 30 bytes in this form and over 100 when indented with its member names,
  // so the rewritten file would be several times larger.
  for (int i = 0; i < 150'000; ++i) compact += (i ? "," : "") + fmt::format(R"(["{}","t","p","",false,null])", i);
  compact += "]";
  write_file(path, compact);
  ASSERT_EQ(load_history(path).size(), 150'000u);
  auto deleted = delete_history_entry(paths, "7");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "履歴を保存できませんでした: File too large (os error 27)");
  EXPECT_EQ(read_file(path), compact);
}

TEST(HistoryChanges, DeleteClearAndTheSetting) {
  TempDir dir;
  auto paths = testing::paths_in(dir);
  auto path = *history_file_path(paths);

  // Clearing a history that never existed writes "[]".
  ASSERT_TRUE(clear_history(paths));
  EXPECT_EQ(read_file(path), "[]");
  EXPECT_EQ(get_history(paths), nlohmann::ordered_json::array());

  // The id "a" appears twice, and one delete removes both, leaving "b" and "c".
  ASSERT_TRUE(save_history(path, {entry("a"), entry("b"), entry("a"), entry("c", "note", "2025-03-07.md")}));
  ASSERT_TRUE(delete_history_entry(paths, "a"));
  auto left = load_history(path);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, "b");
  EXPECT_EQ(left[1].fileName, "2025-03-07.md");
  auto before = read_file(path);
  ASSERT_TRUE(delete_history_entry(paths, "unknown"));
  // The file was already in the form that a save writes, so the rewrite gives the same bytes.
  EXPECT_EQ(read_file(path), before);

  // Switched off: deliveries write nothing, the commands work.
  record_history(paths, settings_with_history(false), "paste", "x", false, std::nullopt);
  // The setting governs recording alone. Entries stored earlier stay, and they can still be
  // cleared while it is off.
  EXPECT_EQ(load_history(path).size(), 2u);
  ASSERT_TRUE(clear_history(paths));
  EXPECT_EQ(read_file(path), "[]");
}

TEST(HistoryChanges, RecordedEntryShape) {
  TempDir dir;
  auto paths = testing::paths_in(dir);
  // Passed as the clock, so the stamp can be compared as text. The zone is pinned as well, because
  // the stamp is local time.
  auto fixed = [] { return std::chrono::system_clock::from_time_t(1741338300); };  // 2025-03-07 09:05:00 UTC
  setenv("TZ", "UTC", 1);
  tzset();
  record_history(paths, settings_with_history(true), "obsidian", "  untrimmed\n", true, "2025-03-07.md", fixed);
  auto listed = load_history(*history_file_path(paths));
  ASSERT_EQ(listed.size(), 1u);
  const auto& e = listed[0];
  EXPECT_EQ(e.timestamp, "2025-03-07 09:05:00");
  // The recorder must not tidy the text; it is stored as it was delivered.
  EXPECT_EQ(e.text, "  untrimmed\n");
  EXPECT_TRUE(e.proofreadingApplied);
  // A version 4 UUID in lower case: 32 hex digits in groups of 8, 4, 4, 4 and 12, with hyphens at
  // 8, 13, 18 and 23.
  ASSERT_EQ(e.id.size(), 36u);
  for (std::size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(e.id[i], '-');
    else
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(e.id[i])) &&
                  !std::isupper(static_cast<unsigned char>(e.id[i])));
  }
  EXPECT_EQ(e.id[14], '4');
  // The two top bits of this digit are fixed to 10 by the UUID variant, which leaves 8, 9, a and
  // b.
  EXPECT_NE(std::string("89ab").find(e.id[19]), std::string::npos);
}

TEST(HistoryFaults, DamagedFileIsKeptAsideNotReplaced) {
  // The last case is well formed JSON that is just too large, so being unreadable by size has to
  // be treated like being damaged.
  struct Case {
    const char* name;
    bool as_folder;
    std::string bytes;
  } cases[] = {
      {"not JSON", false, "{oops"},
      {"one bad entry", false, R"([{"id":"a"}])"},
      {"byte-order mark", false, "\xEF\xBB\xBF[]"},
      {"a folder in its place", true, ""},
      {"far more than 500 entries could fill", false,
       history_file_text({entry("big", std::string(kHistoryFileByteLimit, 'x'))})},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto paths = testing::paths_in(dir);
    auto path = *history_file_path(paths);
    // The folder is given a child so that the check at the end can tell a move of the whole folder
    // from its removal and re-creation.
    if (c.as_folder) std::filesystem::create_directories(path / "inside");
    else write_file(path, c.bytes);
    EXPECT_TRUE(get_history(paths).empty()) << c.name;

    // Recording must not fail on account of the bad file. It moves the file away and starts a new
    // history holding this entry.
    record_history(paths, settings_with_history(true), "paste", "after", false, std::nullopt);
    auto now = load_history(path);
    ASSERT_EQ(now.size(), 1u) << c.name;
    EXPECT_EQ(now[0].text, "after");

    // The rest of the name after the prefix is not fixed here, so the folder is searched for it.
    std::vector<std::filesystem::path> aside;
    for (const auto& item : std::filesystem::directory_iterator(path.parent_path())) {
      if (item.path().filename().string().starts_with("history.json.bad-")) aside.push_back(item.path());
    }
    // Exactly one, so nothing was lost and no further copies were piled up.
    ASSERT_EQ(aside.size(), 1u) << c.name;
    if (c.as_folder) EXPECT_TRUE(std::filesystem::is_directory(aside[0] / "inside"));
    else EXPECT_EQ(read_file(aside[0]), c.bytes) << c.name;
  }
}

TEST(HistoryFaults, AFifoInItsPlaceIsNeverWaitedOn) {
  TempDir dir;
  auto paths = testing::paths_in(dir);
  auto path = *history_file_path(paths);
  testing::make_fifo(path);
  nlohmann::ordered_json listed;
  // A plain open for reading would block until somebody opened the other end, and the history
  // window would hang with it.
  ASSERT_TRUE(testing::returns_without_waiting_on({path}, [&] { listed = get_history(paths); }));
  EXPECT_TRUE(listed.empty());
  ASSERT_TRUE(testing::returns_without_waiting_on({path}, [&] {
    record_history(paths, settings_with_history(true), "paste", "after", false, std::nullopt);
  }));
  auto now = load_history(path);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].text, "after");
  int fifos_aside = 0;
  for (const auto& item : std::filesystem::directory_iterator(path.parent_path())) {
    // The FIFO itself has to be what was moved: a copy of its contents would have meant reading
    // it.
    if (item.path().filename().string().starts_with("history.json.bad-") && testing::is_fifo(item.path()))
      ++fifos_aside;
  }
  EXPECT_EQ(fifos_aside, 1);
}

// Every dictated text is in the file: other accounts on the machine may not
// read it, whatever the umask and however the folder came to be.
TEST(HistoryPrivacy, TheFileAndTheDataFolderAreTheUsersAlone) {
  // Under this umask, files and folders made with default modes come out as 0644 and 0755, so the
  // strict modes below must be set by the code itself. The old mask is put back at the end because
  // it belongs to the whole process.
  const mode_t old_mask = ::umask(022);
  auto mode_of = [](const std::filesystem::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  {
    SCOPED_TRACE("made by the first entry");
    TempDir dir;
    auto paths = testing::paths_in(dir);
    record_history(paths, settings_with_history(true), "paste", "秘密", false, std::nullopt);
    EXPECT_EQ(mode_of(*history_file_path(paths)), 0600u);
    EXPECT_EQ(mode_of(*paths.app_data_dir()), 0700u);
  }
  {
    SCOPED_TRACE("a folder and a file that others could read");
    TempDir dir;
    auto paths = testing::paths_in(dir);
    auto path = *history_file_path(paths);
    std::filesystem::create_directories(path.parent_path());
    write_file(path, history_file_text({entry("a")}));
    // Set explicitly, so that the starting point is surely too open and the parent's mode is known
    // for the last check.
    ASSERT_EQ(::chmod(path.parent_path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(path.parent_path().parent_path().c_str(), 0755), 0);
    // The id matches nothing; the delete is used for its rewrite, which has to tighten both the
    // file and its folder.
    ASSERT_TRUE(delete_history_entry(paths, "none"));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(mode_of(path.parent_path().parent_path()), 0755u) << "the folder above is not ours to change";
  }
  ::umask(old_mask);
}

TEST(HistoryFaults, NoDataFolderMeansNoHistoryAnywhere) {
  TempDir dir;
  auto paths = testing::paths_without_data_folder(dir);
  EXPECT_FALSE(history_file_path(paths).has_value());
  // Recording has no result to return, so it simply does nothing here, while the clear below
  // reports the reason.
  record_history(paths, settings_with_history(true), "paste", "x", false, std::nullopt);
  EXPECT_TRUE(get_history(paths).empty());
  auto cleared = clear_history(paths);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "履歴の保存先を作成できませんでした: HOME is not set to an absolute path");
  // Guards against falling back to the shared temporary folder, where dictated text would end up
  // in a place nobody expects.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "history.json"));
}

TEST(HistoryFaults, FailedSaveKeepsTheEarlierFile) {
  TempDir dir;
  auto paths = testing::paths_in(dir);
  auto path = *history_file_path(paths);
  // The 400 characters belong to the entry that stays, so even after "b" is deleted the new file
  // is larger than the limit of 200 bytes.
  ASSERT_TRUE(save_history(path, {entry("a", std::string(400, 'x')), entry("b")}));
  auto before = read_file(path);
  {
    testing::FileSizeLimit limit(200);
    auto failed = delete_history_entry(paths, "b");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "履歴を保存できませんでした: File too large (os error 27)");
    // Fails in the same way but without a report; the comparison below covers both attempts.
    record_history(paths, settings_with_history(true), "paste", "lost", false, std::nullopt);
  }
  EXPECT_EQ(read_file(path), before);

  // A folder that cannot be made: its parent is a file.
  TempDir other;
  // A file where the parent of the data folder belongs, so the folder cannot be made and the error
  // is about the folder and not about the save.
  write_file(other / "roaming", "file");
  auto blocked = clear_history(testing::paths_in(other));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "履歴の保存先を作成できませんでした: Not a directory (os error 20)");
}

TEST(HistoryConcurrency, RecordsFromThreadsWhileAReaderReads) {
  TempDir dir;
  auto paths = testing::paths_in(dir);
  auto path = *history_file_path(paths);
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!done) {
      auto read = read_history_file(path);
      // Missing is allowed because the reader may run before the first write. A half-written file
      // would come back as some other state and be counted.
      if (read.state != HistoryRead::State::Loaded && read.state != HistoryRead::State::Missing) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, as the loop changes and then ends the variable while
    // the thread still runs.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        record_history(paths, settings_with_history(true), "paste", fmt::format("{}-{}", t, i), false, std::nullopt);
      }
    });
  }
  for (auto& w : writers) w.join();
  // Set after the writers have finished, so the reader keeps reading for the whole time they
  // write.
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  auto all = load_history(path);
  // 4 threads with 25 records make 100, well below the cap of 500. An entry missing here was
  // therefore lost between two writers and not trimmed.
  ASSERT_EQ(all.size(), 100u);
  std::set<std::string> texts;
  for (const auto& e : all) texts.insert(e.text);
  EXPECT_EQ(texts.size(), 100u);
  // Each thread's own entries stand newest first.
  for (int t = 0; t < 4; ++t) {
    // Starts above the highest number, 24. Going through the list from the newest, a thread's
    // numbers must fall strictly.
    int last = 25;
    for (const auto& e : all) {
      if (e.text.starts_with(std::to_string(t) + "-")) {
        // Skips the one digit of the thread number and the hyphen.
        int i = std::stoi(e.text.substr(2));
        EXPECT_LT(i, last);
        last = i;
      }
    }
  }
}

// The history's commands as the program runs them: through the dispatcher,
// on the task pool, called together as a page that is quick with its mouse
// calls them.
class HistoryCommands : public ::testing::Test {
 protected:
  struct NoFolder : FolderPicker {
    std::optional<std::filesystem::path> pick_folder() override { return std::nullopt; }
  };

  // The dispatcher gets a function that puts tasks on the pool, so the commands run on pool
  // threads as they do in the program. It is declared after what the context names, so those
  // members exist when the commands are added.
  HistoryCommands()
      : paths_(testing::paths_in(dir_)),
        keys_(dir_ / "keyring"),
        dispatcher_(nullptr, [this](std::function<void()> task) { runtime_.spawn_blocking(std::move(task)); }) {
    dispatcher_.add(user_data_commands(),
                    UserDataCommandContext{paths_, state_, events_, runtime_, keys_, folder_, sound_, no_updater_});
  }
  // mutex_ and replies_ are declared after runtime_ and so are destroyed before it. Stopping the
  // pool first keeps a late reply from touching them once they are gone.
  ~HistoryCommands() override { runtime_.stop(); }

  // Calls as the event loop does; `seen` runs in the reply, where the page
  // hears of the outcome.
  void call(const std::string& name, nlohmann::ordered_json args,
            std::function<void(const JsonResult&)> seen = nullptr) {
    ASSERT_TRUE(dispatcher_.dispatch_command(
        CommandCall{name, std::move(args), "settings", [this, seen = std::move(seen)](JsonResult r) {
                      // Runs before the reply is counted, so when replies_once has its number, the
                      // checks made in seen are finished too.
                      if (seen) seen(r);
                      std::lock_guard lock(mutex_);
                      replies_.push_back(std::move(r));
                    }}));
  }
  // Waits until at least n replies are there, then takes them all and leaves the list empty for
  // the next wait.
  std::vector<JsonResult> replies_once(std::size_t n) {
    EXPECT_TRUE(testing::eventually([&] {
      std::lock_guard lock(mutex_);
      return replies_.size() >= n;
    }));
    std::lock_guard lock(mutex_);
    return std::exchange(replies_, {});
  }
  static std::vector<std::string> ids(const nlohmann::ordered_json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["id"].get<std::string>());
    return out;
  }

  TempDir dir_;
  AppPaths paths_;
  // Read from paths_, which therefore has to be declared above it.
  std::filesystem::path file_ = *history_file_path(paths_);
  AppState state_{default_app_settings()};
  testing::RecordingEmitter events_;
  TaskRuntime runtime_;
  SodiumKeyProtector keys_;
  NoFolder folder_;
  testing::RecordingSoundSink sound_;
  UpdaterFactory no_updater_ = [] { return std::expected<Updater, std::string>(std::unexpected("no updates")); };
  CommandDispatcher dispatcher_;
  std::mutex mutex_;
  std::vector<JsonResult> replies_;
};

// Each call sees what the calls before it changed, and a reply comes once
// its change is in the file, whatever thread of the pool runs it.
TEST_F(HistoryCommands, EachCallSeesTheChangesCalledBeforeIt) {
  // All five calls are made without waiting in between. Several rounds give the pool a chance to
  // run them out of order if nothing held them in sequence.
  for (int round = 0; round < 20; ++round) {
    std::vector<HistoryEntry> stored;
    for (const char* id : {"a", "b", "c", "d", "e"}) stored.push_back(entry(id, std::string("text ") + id));
    ASSERT_TRUE(save_history(file_, stored));
    auto in_file = [&] { return ids(get_history(paths_)); };
    using Ids = std::vector<std::string>;
    // The reply reads the file itself. It must no longer hold "b" but must still hold "d": the
    // change is saved before the reply, and the next call has not started its own.
    call("delete_history_entry", {{"id", "b"}},
         [&](const JsonResult&) { EXPECT_EQ(in_file(), (Ids{"a", "c", "d", "e"})); });
    call("delete_history_entry", {{"id", "d"}}, [&](const JsonResult&) { EXPECT_EQ(in_file(), (Ids{"a", "c", "e"})); });
    call("get_history", nlohmann::ordered_json::object());
    call("clear_history", nlohmann::ordered_json::object(),
         [&](const JsonResult&) { EXPECT_EQ(read_file(file_), "[]"); });
    call("get_history", nlohmann::ordered_json::object());
    // The replies must also arrive in the order of the calls, as the checks below go by position.
    // The waiting keeps the locals used in the callbacks alive long enough.
    const auto replies = replies_once(5);
    ASSERT_EQ(replies.size(), 5u);
    for (const auto& r : replies) ASSERT_TRUE(r.has_value()) << r.error();
    // Null is the reply of a change that worked; the outcome itself is seen through get_history.
    EXPECT_EQ(*replies[0], nullptr);
    EXPECT_EQ(*replies[1], nullptr);
    EXPECT_EQ(ids(*replies[2]), (Ids{"a", "c", "e"})) << "round " << round;
    EXPECT_EQ((*replies[2])[1]["text"], "text c");
    EXPECT_EQ(*replies[3], nullptr);
    EXPECT_EQ(*replies[4], nlohmann::ordered_json::array()) << "round " << round;
  }
}

// Deliveries recorded meanwhile from other threads all land, beside the
// page's deletes; a failed save is the delete's reply.
TEST_F(HistoryCommands, DeletesAndDeliveriesMeanwhileAllLand) {
  ASSERT_TRUE(save_history(file_, {entry("x"), entry("y"), entry("z")}));
  // Records from a thread outside the dispatcher, so the order of the commands does not protect it
  // and the change itself has to be exclusive.
  std::thread recorder([&] {
    for (int i = 0; i < 30; ++i) {
      record_history(paths_, settings_with_history(true), "paste", fmt::format("r{}", i), false, std::nullopt);
    }
  });
  for (const char* id : {"x", "z", "y"}) call("delete_history_entry", {{"id", id}});
  const auto replies = replies_once(3);
  recorder.join();
  for (const auto& r : replies) EXPECT_EQ(r, JsonResult(nullptr));
  const auto left = load_history(file_);
  ASSERT_EQ(left.size(), 30u);
  // The three old entries are gone and 30 new ones remain, newest first, so index 0 holds r29 and
  // index 29 holds r0.
  for (std::size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i].text, fmt::format("r{}", 29 - i));

  // The folder's place taken by a file: the reply is the save's failure.
  std::filesystem::remove_all(file_.parent_path());
  // The recorder has been joined by now; otherwise it could create the folder again before this
  // file takes its place.
  write_file(file_.parent_path(), "not a folder");
  call("delete_history_entry", {{"id", "r0"}});
  call("clear_history", nlohmann::ordered_json::object());
  for (const auto& r : replies_once(2)) {
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("履歴")) << r.error();
  }
}

// A child records entries in a loop and is killed at arbitrary moments; the
// file must parse every time and hold every entry whose record returned.
TEST(HistoryKill, SurvivesTwoHundredKills) {
  // In memory where there is such a folder: the kills test the rename, not
  // the disk, and a loaded disk would only slow the rounds down.
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                         : std::filesystem::temp_directory_path();
  std::string pattern = (base / "orvane-kill-XXXXXX").string();
  // mkdtemp replaces the six X characters in the string itself, so pattern holds the real path
  // afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  std::filesystem::path root = pattern;
  // Runs also when an ASSERT leaves the test early. The error_code form is used so that a failed
  // removal does not throw from a destructor.
  struct Cleanup {
    std::filesystem::path p;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(p, ec);
    }
  } cleanup{root};
  AppPaths paths(root / "roaming", root / "local", root / "resources");
  auto path = *history_file_path(paths);
  // A fixed seed repeats the same waits and counts on each run; the exact point of a kill still
  // depends on scheduling.
  std::mt19937 random(12345);
  std::size_t returned_total = 0;
  for (int round = 0; round < 200; ++round) {
    // Kept short now and then, so the rounds stay quick.
    if (round % 10 == 0) {
      ASSERT_TRUE(clear_history(paths));
    }
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      AppSettings settings = settings_with_history(true);
      for (int i = 0;; ++i) {
        std::string text = fmt::format("r{}-{}", round, i);
        // The record comes first and the line in the pipe after it, so a line that the parent
        // reads proves that the record had returned.
        record_history(paths, settings, "paste", text, false, std::nullopt);
        text += '\n';
        // _exit leaves without running the parent's destructors in the child, among them the one
        // that removes the folder under test.
        if (write(pipe_fds[1], text.data(), text.size()) < 0) _exit(1);
      }
    }
    // The parent must give up its own writing end. While it stayed open, the reading loop after
    // the kill would never see the end of the pipe.
    close(pipe_fds[1]);
    // 0 to 3 lines are awaited before the kill, so some rounds strike during the child's first
    // records and others later.
    int wanted = static_cast<int>(random() % 4);
    std::string reported;
    int lines = 0;
    char buffer[256];
    while (lines < wanted) {
      ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      reported.append(buffer, static_cast<std::size_t>(n));
      lines = static_cast<int>(std::count(reported.begin(), reported.end(), '\n'));
    }
    // In about half of the rounds a further pause of under 3 milliseconds shifts the kill to
    // another point of the write.
    if (random() % 2) usleep(static_cast<useconds_t>(random() % 3000));
    kill(child, SIGKILL);
    int status = 0;
    // Waiting reaps the child and makes sure it changes nothing more before the file is read.
    waitpid(child, &status, 0);
    // Whatever else reached the pipe before the kill counts as returned too.
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) reported.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);

    // From here on the name read means this result and hides the system call, so the pipe has to
    // be drained above.
    auto read = read_history_file(path);
    ASSERT_TRUE(read.state == HistoryRead::State::Loaded || read.state == HistoryRead::State::Missing)
        << "round " << round;
    std::set<std::string> stored;
    for (const auto& e : read.entries) stored.insert(e.text);
    std::size_t start = 0;
    while (start < reported.size()) {
      auto end = reported.find('\n', start);
      if (end == std::string::npos) break;  // a line cut by the kill was not reported whole
      auto text = reported.substr(start, end - start);
      // Tested in this direction only: an entry may be in the file without its line having reached
      // the pipe, but not the other way round.
      EXPECT_TRUE(stored.count(text)) << "round " << round << " lost " << text;
      ++returned_total;
      start = end + 1;
    }
    EXPECT_LE(read.entries.size(), kHistoryLimit);
  }
  // Keeps the test from passing for no reason, which it would if the children were killed before
  // they recorded anything.
  EXPECT_GT(returned_total, 100u);
  for (const auto& item : std::filesystem::directory_iterator(path.parent_path())) {
    // A damaged file could have been moved aside by the next child's record and so escaped the
    // check of its round. Such a file would still be lying here.
    EXPECT_FALSE(item.path().filename().string().starts_with("history.json.bad-")) << item.path();
  }
}

}  // namespace
}  // namespace orvane
