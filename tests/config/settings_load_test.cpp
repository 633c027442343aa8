/*
 * Exercises how settings are found, brought up to date and saved for the first time. Loading tries
 * the program's own file and turns to the files of an earlier product only when that one is
 * absent, copying a usable one byte for byte. An own file that exists but cannot be used gives the
 * defaults and stays untouched until write_settings_file moves it aside. Old values are updated in
 * memory on each load, which is why the migration tests require a second pass to change nothing.
 * Tests that need files build them in a temporary folder tree of their own.
 */
#include "config/settings_load.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/settings_file.h"
#include "config/settings_json.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The three files carry different shortcuts, so the loaded shortcut tells which one was read. Each
// gives only one member, so a file rewritten from the full record could not pass for a byte copy.
constexpr std::string_view kOurs = R"({"shortcut":"Ctrl+0"})";
constexpr std::string_view kFirstLegacy = "{\n  \"shortcut\": \"Ctrl+1\"\n}";
constexpr std::string_view kSecondLegacy = R"(["Ctrl+2"])";

// "settings.json.invalid-" + YYYYMMDD-HHMMSS, optionally "-N".
bool is_kept_name(std::string_view name) {
  // Checks shape only, not whether the digits form a real date. In
  // `settings.json.invalid-99999999-999999-2` the prefix goes first, then 15 characters (8 digits,
  // a dash, 6 digits), and `-2` is left as the optional counter.
  constexpr std::string_view prefix = "settings.json.invalid-";
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  auto digits = [](std::string_view s) {
    // Empty input is not a number, so a name ending in a bare dash is rejected.
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // The length test has to come first: name[8] and substr(9, 6) are valid only once 15 characters
  // are known to be there.
  if (name.size() < 15 || !digits(name.substr(0, 8)) || name[8] != '-' || !digits(name.substr(9, 6))) return false;
  name.remove_prefix(15);
  return name.empty() || (name[0] == '-' && digits(name.substr(1)));
}

// One fresh folder tree per instance, with the paths object the loader takes. Nothing below the
// root is created up front, so a test sees only the files it puts there, plus what loading and
// saving add.
class Folders {
 public:
  Folders() : paths_(dir_ / "share", dir_ / "cache", dir_ / "res") {}
  const AppPaths& paths() const { return paths_; }
  fs::path ours() const { return dir_ / "share" / "app.orvane.desktop" / "settings.json"; }
  fs::path first_legacy() const { return dir_ / "share" / "app.tarnwick.desktop" / "settings.json"; }
  fs::path second_legacy() const { return dir_ / "share" / "Tarnwick" / "settings.json"; }
  static void put(const fs::path& file, std::string_view bytes) {
    // The parent folder is not there yet, and writing the file needs it.
    fs::create_directories(file.parent_path());
    write_file(file, bytes);
  }
  // Files beside ours whose names say they were kept aside.
  std::vector<fs::path> kept_files() const {
    std::vector<fs::path> kept;
    // directory_iterator throws on a missing folder, and loading creates none when there is
    // nothing to copy.
    if (!fs::exists(ours().parent_path())) return kept;
    for (const auto& entry : fs::directory_iterator(ours().parent_path())) {
      if (is_kept_name(entry.path().filename().string())) kept.push_back(entry.path());
    }
    return kept;
  }

 private:
  // Has to stay ahead of paths_: members are built in declaration order, and paths_ is computed
  // from dir_.
  TempDir dir_;
  AppPaths paths_;
};

TEST(SettingsLoad, LegacyPathsInOrder) {
  // The order matters, because the loader stops at the first earlier file that exists.
  auto paths = legacy_settings_paths("/base");
  EXPECT_EQ(paths[0], fs::path("/base/app.tarnwick.desktop/settings.json"));
  EXPECT_EQ(paths[1], fs::path("/base/Tarnwick/settings.json"));
}

TEST(SettingsLoad, Fixtures) {
  // UTF-16 bytes for `{}` behind a byte-order mark. The explicit length 6 is needed because the
  // zero bytes would otherwise end the string early.
  const std::string utf16 = std::string("\xFF\xFE{\0}\0", 6);
  struct Case {
    const char* what;
    // An unset entry means the file is not created, while "" creates an empty one. The two differ
    // for ours: absent leads on to the earlier files, empty counts as damaged.
    std::optional<std::string> ours, first, second;
    std::string expected_shortcut;
    std::optional<std::string> ours_after;  // none: still no settings.json
    bool ours_is_bad = false;               // a first save keeps it aside
  };
  const std::string ours(kOurs), first(kFirstLegacy), second(kSecondLegacy);
  // Existence settles which file is used, not whether it is valid. A broken own file does not fall
  // through to the first earlier one, and a broken first earlier file does not fall through to the
  // second; both end in the defaults. Loading writes in one situation only, when a usable earlier
  // file is copied.
  const Case cases[] = {
      {"nothing anywhere", {}, {}, {}, "Control+Shift+M", {}},
      {"ours wins over earlier files", ours, first, second, "Ctrl+0", ours},
      {"first earlier file copied, second not read", {}, first, second, "Ctrl+1", first},
      {"second earlier file when the first is absent", {}, {}, second, "Ctrl+2", second},
      {"a broken earlier file is not taken over", {}, "{broken", second, "Control+Shift+M", {}},
      {"ours not UTF-8: defaults, earlier file ignored", utf16, first, {}, "Control+Shift+M", utf16, true},
      {"ours not JSON", "{\"shortcut\":", first, {}, "Control+Shift+M", "{\"shortcut\":", true},
      {"ours with a byte-order mark", "\xEF\xBB\xBF" + ours, first, {}, "Control+Shift+M", "\xEF\xBB\xBF" + ours, true},
      {"ours empty", "", first, {}, "Control+Shift+M", "", true},
      {"ours blank", " \n", first, {}, "Control+Shift+M", " \n", true},
      {"ours with trailing text", ours + " x", {}, {}, "Control+Shift+M", ours + " x", true},
      {"ours wrong type", R"({"autostart":"yes"})", {}, {}, "Control+Shift+M", R"({"autostart":"yes"})", true},
      {"ours as an array", R"(["Ctrl+9","Control+Shift+P"])", {}, {}, "Ctrl+9", R"(["Ctrl+9","Control+Shift+P"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so files left by one case cannot affect the next.
    Folders f;
    if (c.ours) Folders::put(f.ours(), *c.ours);
    if (c.first) Folders::put(f.first_legacy(), *c.first);
    if (c.second) Folders::put(f.second_legacy(), *c.second);

    auto loaded = load_settings(f.paths());
    EXPECT_EQ(loaded.shortcut, c.expected_shortcut);
    if (c.ours_after) {
      ASSERT_TRUE(fs::exists(f.ours()));
      // Bytes are compared, not records: the copy of an earlier file keeps its formatting, and a
      // damaged file is not repaired by loading.
      EXPECT_EQ(read_file(f.ours()), *c.ours_after);
    } else {
      EXPECT_FALSE(fs::exists(f.ours()));
    }
    // Earlier files are never changed.
    if (c.first) {
      EXPECT_EQ(read_file(f.first_legacy()), *c.first);
    }
    if (c.second) {
      EXPECT_EQ(read_file(f.second_legacy()), *c.second);
    }
    // Loading leaves a damaged file where it is; moving it aside is part of saving.
    EXPECT_TRUE(f.kept_files().empty());

    // Loading again gives the same record (nothing was migrated on disk).
    EXPECT_EQ(load_settings(f.paths()), loaded);

    // The first save replaces ours, keeping an unusable one aside.
    ASSERT_TRUE(write_settings_file(f.paths(), loaded));
    // The saved file must read back as the record that was loaded, with its migrated values now on
    // disk.
    EXPECT_EQ(parse_app_settings_text(read_file(f.ours())), loaded);
    auto kept = f.kept_files();
    if (c.ours_is_bad) {
      // An assertion that stops the test, since kept[0] below needs an entry.
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(read_file(kept[0]), *c.ours);
      // Later saves find a usable file and keep nothing more.
      ASSERT_TRUE(write_settings_file(f.paths(), loaded));
      EXPECT_EQ(f.kept_files().size(), 1u);
    } else {
      EXPECT_TRUE(kept.empty());
    }
  }
}

TEST(SettingsLoad, ArrayFileIsMigratedLikeAnObject) {
  Folders f;
  Folders::put(f.ours(), R"(["Ctrl+9","Control+Shift+P"])");
  // The second array position is pasteShortcut, and the value stored there is one of the old
  // defaults that migration replaces.
  EXPECT_EQ(load_settings(f.paths()).pasteShortcut, "Control+Super");
}

TEST(SettingsLoad, NoFolderGivesDefaults) {
  // Neither of the first two folders could be determined, so there is no place to look for a file.
  // Loading still has to return a complete record.
  AppPaths paths(std::unexpected(std::string("no folder")), std::unexpected(std::string("no folder")), "/");
  EXPECT_EQ(load_settings(paths), default_app_settings());
}

TEST(SettingsLoad, UnreadableFileIsNotReplacedByAnEarlierOne) {
  // A settings.json that exists but cannot be read (here a folder) must not
  // send the loader to the earlier product's files.
  Folders f;
  fs::create_directories(f.ours());
  Folders::put(f.first_legacy(), kFirstLegacy);
  EXPECT_EQ(load_settings(f.paths()), default_app_settings());
  // The folder must be left in place, and the defaults above show that the shortcut `Ctrl+1` of
  // the earlier file was not picked up.
  EXPECT_TRUE(fs::is_directory(f.ours()));
  EXPECT_EQ(read_file(f.first_legacy()), kFirstLegacy);
}

TEST(SettingsLoad, OnlyAPlainFileOfSettingsSizeIsRead) {
  // A record that would make a file beyond the limit: valid, but no settings
  // file the program writes is that large, so it counts as damaged.
  auto big = default_app_settings();
  // A shortcut unlike the default would show in the result if the oversized file were read after
  // all.
  big.shortcut = "Ctrl+7";
  // This string alone uses up the limit, so the quotes and the other members push the file past
  // it.
  big.obsidianFolder = std::string(kSettingsFileByteLimit, 'a');
  const std::string oversized = serialize_app_settings_pretty(big);
  struct Case {
    const char* what;
    bool fifo;
  } cases[] = {{"a FIFO nobody writes to", true}, {"a valid record past the size limit", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    // An earlier file is present in both cases, so falling back to it would show as `Ctrl+1`
    // instead of the default shortcut.
    Folders::put(f.first_legacy(), kFirstLegacy);
    if (c.fifo) testing::make_fifo(f.ours());
    else Folders::put(f.ours(), oversized);

    AppSettings loaded;
    // Opening a FIFO for reading normally blocks until a writer appears. The helper turns such a
    // wait into a failed assertion instead of a test that hangs.
    ASSERT_TRUE(testing::returns_without_waiting_on({f.ours()}, [&] { loaded = load_settings(f.paths()); }));
    EXPECT_EQ(loaded, default_app_settings());
    // Loading must leave the entry as found, both in kind and in content.
    if (c.fifo) EXPECT_TRUE(testing::is_fifo(f.ours()));
    else EXPECT_EQ(read_file(f.ours()), oversized);

    // The first save keeps it aside and puts a file of its own in its place.
    std::expected<void, std::string> saved;
    // Saving has to inspect the existing entry before replacing it, so it could get stuck on the
    // FIFO just as loading could.
    ASSERT_TRUE(
        testing::returns_without_waiting_on({f.ours()}, [&] { saved = write_settings_file(f.paths(), loaded); }));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(parse_app_settings_text(read_file(f.ours())), default_app_settings());
    auto kept = f.kept_files();
    ASSERT_EQ(kept.size(), 1u);
    // What is kept is the FIFO itself under a new name, not a regular file made from its contents.
    if (c.fifo) EXPECT_TRUE(testing::is_fifo(kept[0]));
    else EXPECT_EQ(read_file(kept[0]), oversized);
  }
}

TEST(SettingsLoad, TheCopyOfAnEarlierFileIsTheUsersAlone) {
  // Under mask 022 the usual creation modes 0666 and 0777 would end up as 0644 and 0755. The
  // stricter modes expected below therefore have to come from the loader. The mask belongs to the
  // whole process, so the old one is put back at the end.
  const mode_t old_mask = ::umask(022);
  Folders f;
  // Creates the earlier product's folder only. The folder for ours is made by the loader, which is
  // why its mode can be checked too.
  Folders::put(f.first_legacy(), kFirstLegacy);
  EXPECT_EQ(load_settings(f.paths()).shortcut, "Ctrl+1");
  struct stat st{};
  ASSERT_EQ(::stat(f.ours().c_str(), &st), 0);
  // The mask 07777 drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(f.ours().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ::umask(old_mask);
}

// ------------------------------------------------------------ migration of the record

TEST(SettingsMigration, OldValuesUpdated) {
  // stored turns a default record into what an old file held, and check looks at the migrated
  // result.
  struct Case {
    const char* what;
    std::function<void(AppSettings&)> stored;
    std::function<void(const AppSettings&)> check;
  };
  // Old values are recognised by exact comparison: another letter case or a trailing blank makes a
  // value the user's own, and it is kept.
  const Case cases[] = {
      {"old paste shortcut", [](AppSettings& s) { s.pasteShortcut = "Control+Shift+P"; },
       [](const AppSettings& s) { EXPECT_EQ(s.pasteShortcut, "Control+Super"); }},
      {"other old paste shortcut", [](AppSettings& s) { s.pasteShortcut = "Control+Super+P"; },
       [](const AppSettings& s) { EXPECT_EQ(s.pasteShortcut, "Control+Super"); }},
      {"other letter case kept", [](AppSettings& s) { s.pasteShortcut = "control+shift+p"; },
       [](const AppSettings& s) { EXPECT_EQ(s.pasteShortcut, "control+shift+p"); }},
      {"trailing blank kept", [](AppSettings& s) { s.pasteShortcut = "Control+Shift+P "; },
       [](const AppSettings& s) { EXPECT_EQ(s.pasteShortcut, "Control+Shift+P "); }},
      {"old correction models",
       [](AppSettings& s) {
         s.openrouterProofreadingModel = "openai/gpt-4.1-mini";
         s.pasteOpenrouterProofreadingModel = "openai/gpt-4.1-mini";
       },
       [](const AppSettings& s) {
         EXPECT_EQ(s.openrouterProofreadingModel, "openai/gpt-5.6-luna");
         EXPECT_EQ(s.pasteOpenrouterProofreadingModel, "openai/gpt-5.6-luna");
       }},
      {"async model in real time", [](AppSettings& s) { s.sonioxModel = "stt-async-v5"; },
       [](const AppSettings& s) { EXPECT_EQ(s.sonioxModel, "stt-rt-v5"); }},
      {"async model kept for file jobs",
       [](AppSettings& s) {
         // The mode decides whether this model is replaced. The row above has the same model
         // without this line and sees it changed.
         s.sonioxMode = "async";
         s.sonioxModel = "stt-async-v5";
       },
       [](const AppSettings& s) { EXPECT_EQ(s.sonioxModel, "stt-async-v5"); }},
      {"no modes", [](AppSettings& s) { s.proofreadingModes.clear(); },
       [](const AppSettings& s) { EXPECT_EQ(s.proofreadingModes, default_app_settings().proofreadingModes); }},
      {"mode references point at the first mode",
       [](AppSettings& s) {
         // Renaming the only mode leaves both references without a target: one is made empty, the
         // other names a mode that does not exist.
         s.proofreadingModes[0].id = "first";
         s.defaultProofreadingMode = "";
         s.pasteProofreadingMode = "gone";
       },
       [](const AppSettings& s) {
         EXPECT_EQ(s.defaultProofreadingMode, "first");
         EXPECT_EQ(s.pasteProofreadingMode, "first");
       }},
      {"legacy review prompt, custom paste prompt",
       [](AppSettings& s) {
         // An old built-in prompt is replaced by the current one, while a custom paste prompt has
         // no built-in successor and is carried over as a second mode.
         s.proofreadingPrompt = legacy_proofreading_prompt();
         s.pasteProofreadingPrompt = "貼り付け用の指示";
       },
       [](const AppSettings& s) {
         EXPECT_EQ(s.proofreadingPrompt, default_proofreading_prompt());
         EXPECT_EQ(s.pasteProofreadingPrompt, "貼り付け用の指示");
         // Stops the test here if no mode was appended, because index 1 is read below.
         ASSERT_EQ(s.proofreadingModes.size(), 2u);
         EXPECT_EQ(s.proofreadingModes[0], builtin_proofreading_mode());
         EXPECT_EQ(s.proofreadingModes[1].id, "legacy-paste");
         EXPECT_EQ(s.proofreadingModes[1].name, "貼り付け用（既存）");
         EXPECT_EQ(s.proofreadingModes[1].prompt, "貼り付け用の指示");
         EXPECT_EQ(s.pasteProofreadingMode, "legacy-paste");
         EXPECT_EQ(s.defaultProofreadingMode, "ondavio");
       }},
      {"built-in prompt one character off: no carrying",
       [](AppSettings& s) {
         // A built-in mode whose prompt was edited no longer counts as untouched, so the two
         // custom prompts are neither written into it nor appended as a mode.
         s.proofreadingModes[0].prompt += "。";
         s.proofreadingPrompt = "独自";
         s.pasteProofreadingPrompt = "独自2";
       },
       [](const AppSettings& s) {
         EXPECT_EQ(s.proofreadingModes.size(), 1u);
         EXPECT_EQ(s.proofreadingModes[0].name, "Ondavio標準");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the defaults each time, so a difference in the result comes from the stored
    // change or from migration.
    auto s = default_app_settings();
    c.stored(s);
    auto migrated = migrate_settings(s);
    c.check(migrated);
    // A file is not rewritten on loading, so migration meets its own output again after a save and
    // must leave it unchanged.
    EXPECT_EQ(migrate_settings(migrated), migrated);
  }
}

// The old built-in prompt first counts as the current one. A custom p then goes into the first
// mode and renames it, and a second mode is appended only if q still differs from p. With p
// default and q old, both become the default and nothing is appended; with p custom and q default
// they differ, so the default prompt becomes the second mode.
TEST(SettingsMigration, CustomPromptsOfASingleModeFile) {
  const std::string def(default_proofreading_prompt()), old(legacy_proofreading_prompt());
  struct Case {
    std::string p, q;
    std::string mode0_name, mode0_prompt;
    std::optional<std::string> appended_prompt;
    std::string paste_mode;
  };
  const Case cases[] = {
      {def, old, "Ondavio標準", def, {}, "ondavio"},
      {"独自P", def, "既存のテキスト補正", "独自P", def, "legacy-paste"},
      {old, "独自Q", "Ondavio標準", def, "独自Q", "legacy-paste"},
      {"同じ", "同じ", "既存のテキスト補正", "同じ", {}, "ondavio"},
      {"独自P", "独自Q", "既存のテキスト補正", "独自P", "独自Q", "legacy-paste"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p + " / " + c.q);
    auto s = default_app_settings();
    // Neither change stops the prompts from being carried over. They also give the first mode
    // values unlike the built-in ones, which the appended mode must share.
    s.proofreadingModes[0].shortcut = "Ctrl+7";
    s.proofreadingModes[0].provider = "openai-compatible";
    s.proofreadingPrompt = c.p;
    s.pasteProofreadingPrompt = c.q;
    auto m = migrate_settings(s);
    EXPECT_EQ(m.proofreadingModes[0].id, "ondavio");
    EXPECT_EQ(m.proofreadingModes[0].name, c.mode0_name);
    EXPECT_EQ(m.proofreadingModes[0].prompt, c.mode0_prompt);
    ASSERT_EQ(m.proofreadingModes.size(), c.appended_prompt ? 2u : 1u);
    if (c.appended_prompt) {
      // The appended mode is a copy of the migrated first mode with only id, name and prompt
      // replaced, so shortcut and provider are compared along with the rest.
      auto expected = m.proofreadingModes[0];
      expected.id = "legacy-paste";
      expected.name = "貼り付け用（既存）";
      expected.prompt = *c.appended_prompt;
      EXPECT_EQ(m.proofreadingModes[1], expected);
    }
    EXPECT_EQ(m.pasteProofreadingMode, c.paste_mode);
    // A second pass must not append another mode or carry the prompts over again.
    EXPECT_EQ(migrate_settings(m), m);
  }
}

}  // namespace
}  // namespace orvane
