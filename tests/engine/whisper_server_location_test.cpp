/*
 * Checks where the server executable is looked for and in what order, using real files in a
 * temporary folder and an ExecutableSearch that replaces the program's own path and PATH. The
 * first test walks down the ranking, from beside the configured binary to the last PATH entry. The
 * second gives it nothing usable and compares the list of places named in the error.
 */
#include "engine/whisper_server_location.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace orvane {
namespace {

using testing::TempDir;
using testing::write_executable;

// The fixed start of the error; each case adds only the places that follow it.
constexpr const char* kNotFound = "whisper.cppサーバーが見つかりません。確認した場所: ";

TEST(LocateWhisperServer, TakesTheFirstExistingCandidate) {
  TempDir dir;
  const auto res = dir / "res";
  const auto exe_dir = dir / "prog";
  const auto custom = dir / "custom";
  const auto path_a = dir / "path-a";
  const auto path_b = dir / "path-b";
  AppPaths paths(dir / "roam", dir / "local", res);
  // PATH here reads "relative", path-a, an empty entry, path-b. The last case finds the file in
  // path-b, so the entries before it must be passed over without ending the search.
  ExecutableSearch search{exe_dir / "orvane", "relative:" + path_a.string() + "::" + path_b.string()};

  struct Case {
    const char* name;
    std::vector<std::filesystem::path> present;
    std::string binary;
    std::filesystem::path expected;
  };
  // Where a case creates two files, the expected one is listed first and the other belongs to a
  // lower rank, so together the cases pin the order. The first case also pads the setting with
  // blanks and names "server", which does not exist: the file beside it is found all the same. In
  // the last, the configured folder holds nothing, so the search goes on to PATH.
  std::vector<Case> cases = {
      {"beside the configured binary",
       {custom / "whisper-server", res / "whisper" / "whisper-server"},
       "  " + (custom / "server").string() + " ",
       custom / "whisper-server"},
      {"the configured binary itself",
       {custom / "whisper-server"},
       (custom / "whisper-server").string(),
       custom / "whisper-server"},
      {"resources/whisper before resources",
       {res / "whisper" / "whisper-server", res / "whisper-server"},
       "",
       res / "whisper" / "whisper-server"},
      {"resources",
       {res / "whisper-server", exe_dir / "resources" / "whisper" / "whisper-server"},
       "",
       res / "whisper-server"},
      {"program folder resources",
       {exe_dir / "resources" / "whisper" / "whisper-server", exe_dir / "whisper" / "whisper-server"},
       "",
       exe_dir / "resources" / "whisper" / "whisper-server"},
      {"program folder",
       {exe_dir / "whisper" / "whisper-server", path_a / "whisper-server"},
       "",
       exe_dir / "whisper" / "whisper-server"},
      {"PATH in order", {path_a / "whisper-server", path_b / "whisper-server"}, "", path_a / "whisper-server"},
      {"later PATH entry", {path_b / "whisper-server"}, (custom / "server").string(), path_b / "whisper-server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case empty, since a file left from an earlier case could outrank the one
    // expected now.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    for (const auto& p : c.present) write_executable(p, "#!/bin/sh\n");
    AppSettings settings = default_app_settings();
    settings.whisperCppBinary = c.binary;
    auto found = locate_whisper_server(paths, settings, search);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, c.expected);
  }
}

TEST(LocateWhisperServer, NamesThePlacesSearchedWhenNothingIsFound) {
  TempDir dir;
  const auto res = dir / "res";
  AppPaths paths(dir / "roam", dir / "local", res);
  // A folder of that name is no executable; relative and empty PATH entries are never tried.
  std::filesystem::create_directories(res / "whisper" / "whisper-server");
  std::filesystem::create_directories(dir / "work");
  write_executable(dir / "work" / "whisper-server", "#!/bin/sh\n");
  write_executable(dir / "work" / "w" / "whisper-server", "#!/bin/sh\n");
  auto cwd = std::filesystem::current_path();
  // From this folder the PATH entries ".", "w" and the empty one would all reach an executable
  // made above, so a search that followed them would succeed and fail the test.
  std::filesystem::current_path(dir / "work");
  // With no program path there are no candidates beside the program, which leaves the setting, the
  // resource folder and PATH.
  ExecutableSearch search{std::nullopt, std::string(":.:w:")};

  struct Case {
    std::string binary;
    std::string listed;
  };
  // Blanks alone count as no setting. An absolute setting is listed as the whisper-server path
  // that was tried in its parent folder, while a relative one is listed but marked as not
  // searched, even though "w/whisper-server" exists under the working folder.
  std::vector<Case> cases = {
      {"", "the application's resource folder"},
      {"   ", "the application's resource folder"},
      {(dir / "w" / "server").string(),
       (dir / "w" / "whisper-server").string() + " / the application's resource folder"},
      // A folder named in the setting: its parent is tried.
      {(dir / "w").string(), (dir / "whisper-server").string() + " / the application's resource folder"},
      {"server", "whisper-server (relative, not searched) / the application's resource folder"},
      {"w/whisper-server", "w/whisper-server (relative, not searched) / the application's resource folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binary);
    AppSettings settings = default_app_settings();
    settings.whisperCppBinary = c.binary;
    auto found = locate_whisper_server(paths, settings, search);
    ASSERT_FALSE(found) << *found;
    EXPECT_EQ(found.error(), kNotFound + c.listed);
  }
  std::filesystem::current_path(cwd);

  // An empty resource folder path gives an error of its own instead of the list of places.
  AppPaths unknown(dir / "roam", dir / "local", "");
  EXPECT_EQ(locate_whisper_server(unknown, default_app_settings(), search).error(),
            "whisper.cppの配置先を確認できませんでした: the resource folder is not known");
}

}  // namespace
}  // namespace orvane
