/*
 * Tests the model table, its lookups, and the commands that list, delete and open model files. The
 * table is compared row by row with the golden one, and the later tests use ids such as "tiny" and
 * "base" from it. Tests that touch the disk or the state build their own EngineFixture, which
 * supplies the paths, the models folder and the AppState. User-facing errors are compared as whole
 * strings, so a change of wording must be made here too.
 */
#include "engine/whisper_model_catalogue.h"

#include <gtest/gtest.h>

#include "engine/whisper_model_commands.h"
#include "engine/whisper_server_control.h"
#include "engine_fixture.h"
#include "golden_catalogue.h"

namespace orvane {
namespace {

using testing::EngineFixture;
using testing::start_sleeper;
using testing::write_file;

TEST(WhisperModelCatalogue, MatchesTheGoldenTableInOrder) {
  auto rows = whisper_model_catalogue();
  // Fatal on purpose: the loop uses the same index on the golden table, so a wrong row count must
  // stop the test before it reads on.
  ASSERT_EQ(rows.size(), 34u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].id, testing::kGoldenCatalogue[i].id);
    EXPECT_EQ(rows[i].label, testing::kGoldenCatalogue[i].label);
    EXPECT_EQ(rows[i].size, testing::kGoldenCatalogue[i].size);
  }
  // " · " is blank, U+00B7, blank.
  EXPECT_EQ(rows[1].label, "Tiny \xC2\xB7 Q5_1");
  EXPECT_EQ(rows[31].label, "Large v3 Turbo");
}

TEST(WhisperModelCatalogue, LooksIdsUpByteForByte) {
  struct Case {
    std::string id;
    bool found;
  };
  // Near misses of a real id: another case, or a blank before or after, must not match. "custom"
  // is a value the setting accepts, but it is no row of the table.
  for (const auto& c : std::vector<Case>{{"tiny", true},
                                         {"large-v3-turbo-q8_0", true},
                                         {"Tiny", false},
                                         {" tiny", false},
                                         {"tiny ", false},
                                         {"custom", false},
                                         {"", false}}) {
    EXPECT_EQ(is_catalogue_model(c.id), c.found) << c.id;
  }
}

TEST(WhisperModelCatalogue, DownloadUrlAndReplyForm) {
  EXPECT_EQ(model_download_url("large-v3-turbo-q8_0"),
            "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q8_0.bin?download=true");
  // The reply is compared as dumped text, so the key order and the spelling of "fileName" count as
  // well as the values.
  WhisperModelInfo info{"tiny", "Tiny", "ggml-tiny.bin", "75 MiB", true};
  EXPECT_EQ(model_info_to_reply(info).dump(),
            R"({"id":"tiny","label":"Tiny","fileName":"ggml-tiny.bin","size":"75 MiB","downloaded":true})");
}

TEST(WhisperModelCatalogue, SelectedModelFile) {
  EngineFixture f;
  write_file(f.models() / "ggml-base.bin", "model");
  std::filesystem::create_directories(f.models() / "ggml-tiny.bin");  // a folder is no model
  struct Case {
    std::string model, custom, expected;
    bool ok;
  };
  // The custom path loses its surrounding blanks, including U+3000 (the bytes E3 80 80), and is
  // accepted although the test never creates /m/ggml-x.bin. One made of blanks alone counts as not
  // given. Catalogue ids are checked on disk: "base" has a file, "tiny" is only a folder and
  // "base.en-q8_0" has nothing, so the last two give the not-downloaded text with label and size.
  std::vector<Case> cases = {
      {"custom", " \t/m/ggml-x.bin\xE3\x80\x80", "/m/ggml-x.bin", true},
      {"custom", " \xE3\x80\x80 ", "カスタムwhisper.cppモデルファイルを指定してください。", false},
      {"Tiny", "", "whisper.cppモデルの選択が正しくありません。", false},
      {"base", "", (f.models() / "ggml-base.bin").string(), true},
      {"tiny", "", "Tiny（75 MiB）が未ダウンロードです。設定画面からモデルをダウンロードしてください。", false},
      {"base.en-q8_0", "",
       "Base · English · Q8_0（78 MiB）が未ダウンロードです。設定画面からモデルをダウンロードしてください。", false},
  };
  for (const auto& c : cases) {
    AppSettings settings = default_app_settings();
    settings.whisperModel = c.model;
    settings.whisperCppModel = c.custom;
    auto result = selected_model_file(f.paths, settings);
    // Fatal, because the next line reads the value or the error according to c.ok, and the wrong
    // side must not be touched.
    ASSERT_EQ(result.has_value(), c.ok) << c.model;
    EXPECT_EQ(c.ok ? result->string() : result.error(), c.expected);
  }
  // Both folders carry an error instead of a path. The reason, "no home", has to come through
  // after the message's colon.
  AppPaths nowhere(std::unexpected(std::string("no home")), std::unexpected(std::string("no home")), "/r");
  AppSettings settings = default_app_settings();
  EXPECT_EQ(selected_model_file(nowhere, settings).error(), "whisper.cppモデルの保存先を確認できませんでした: no home");
}

TEST(WhisperModelCommands, ListsAllModelsWithoutCreatingTheFolder) {
  EngineFixture f;
  auto fresh = list_whisper_models(f.paths);
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->size(), 34u);
  for (const auto& info : *fresh) EXPECT_FALSE(info["downloaded"].get<bool>());
  // Listing only reads: a missing models folder means nothing is downloaded, and it stays missing.
  EXPECT_FALSE(std::filesystem::exists(f.models()));
  EXPECT_EQ(
      (*fresh)[2].dump(),
      R"({"id":"tiny-q8_0","label":"Tiny · Q8_0","fileName":"ggml-tiny-q8_0.bin","size":"42 MiB","downloaded":false})");

  // Only a regular file under the final name counts. The partial ".download" file leaves "base"
  // false and the folder leaves "tiny" false, so "small" is the single true row.
  write_file(f.models() / "ggml-small.bin", "m");
  write_file(f.models() / "ggml-base.bin.download", "partial");
  std::filesystem::create_directories(f.models() / "ggml-tiny.bin");
  auto listed = list_whisper_models(f.paths);
  ASSERT_TRUE(listed);
  for (const auto& info : *listed) {
    EXPECT_EQ(info["downloaded"].get<bool>(), info["id"] == "small") << info["id"];
  }
}

bool is_running(AppState& state) { return state.lock()->whisper_server.has_value(); }

TEST(WhisperModelCommands, DeleteStopsTheServerOnlyForTheSelectedModel) {
  EngineFixture f;
  f.state.lock()->current_settings.whisperModel = "base";
  f.state.lock()->whisper_server = start_sleeper();
  write_file(f.models() / "ggml-tiny.bin", "m");
  write_file(f.models() / "ggml-tiny.bin.download", "p");

  // "tiny" is not the selected model, so its file and its partial download go while the server
  // started above keeps running.
  auto other = delete_whisper_model(f.paths, f.state, "tiny");
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE(other->downloaded);
  EXPECT_FALSE(std::filesystem::exists(f.models() / "ggml-tiny.bin"));
  EXPECT_FALSE(std::filesystem::exists(f.models() / "ggml-tiny.bin.download"));
  EXPECT_TRUE(is_running(f.state));

  // Never downloaded: succeeds all the same, and the selected model's server goes.
  auto selected = delete_whisper_model(f.paths, f.state, "base");
  ASSERT_TRUE(selected) << selected.error();
  EXPECT_EQ(selected->fileName, "ggml-base.bin");
  EXPECT_FALSE(is_running(f.state));
}

TEST(WhisperModelCommands, DeleteOfAnUnknownIdFailsAfterTheStop) {
  EngineFixture f;
  // Selecting "custom" makes an id that equals the selection but is missing from the catalogue.
  // That separates the two steps: the server is stopped on the match with the selection, then the
  // lookup fails.
  f.state.lock()->current_settings.whisperModel = "custom";
  f.state.lock()->whisper_server = start_sleeper();
  // Neither id equals the selected "custom" nor a catalogue id, so the call fails and leaves the
  // server alone.
  for (std::string id : {"Tiny", " tiny"}) {
    EXPECT_EQ(delete_whisper_model(f.paths, f.state, id).error(), "削除するwhisper.cppモデルが見つかりません。");
  }
  EXPECT_TRUE(is_running(f.state));
  EXPECT_EQ(delete_whisper_model(f.paths, f.state, "custom").error(), "削除するwhisper.cppモデルが見つかりません。");
  EXPECT_FALSE(is_running(f.state));
}

TEST(WhisperModelCommands, OpensTheModelFolderOrTheCustomModelsFolder) {
  EngineFixture f;
  std::vector<std::filesystem::path> opened;
  // Stands in for the real folder opener and notes each path. It holds opened by reference, so it
  // must not be used after that vector is gone.
  FolderOpener record = [&](const std::filesystem::path& p) -> std::expected<void, std::string> {
    opened.push_back(p);
    return {};
  };
  std::filesystem::create_directories(f.dir / "mine");
  ASSERT_TRUE(open_whisper_model_folder(f.paths, (f.dir / "mine" / "my.bin").string(), record));
  ASSERT_TRUE(open_whisper_model_folder(f.paths, (f.dir / "missing" / "my.bin").string(), record));
  ASSERT_TRUE(open_whisper_model_folder(f.paths, std::nullopt, record));
  // A folder itself opens its parent.
  ASSERT_TRUE(open_whisper_model_folder(f.paths, (f.dir / "mine").string(), record));
  // In call order: the custom file's folder exists and is opened; "missing" does not exist, so the
  // models folder is used instead; no custom path also gives the models folder; "mine" given as
  // the path gives its parent.
  std::vector<std::filesystem::path> expected = {f.dir / "mine", f.models(), f.models(), f.dir.path()};
  EXPECT_EQ(opened, expected);
  // The test never made this folder, so opening it must have created it.
  EXPECT_TRUE(std::filesystem::is_directory(f.models()));

  FolderOpener broken = [](const std::filesystem::path&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("No such file or directory"));
  };
  EXPECT_EQ(open_whisper_model_folder(f.paths, std::nullopt, broken).error(),
            "モデルフォルダを開けませんでした: No such file or directory");
}

}  // namespace
}  // namespace orvane
