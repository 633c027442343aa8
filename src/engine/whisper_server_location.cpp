/*
 * The first existing file wins, so a configured folder takes precedence over the resource and
 * program folders, and PATH comes last. Misses are gathered as display text on the way and used
 * only in the final failure message. Nothing is remembered between calls, so each one looks at the
 * disk afresh.
 */
#include "engine/whisper_server_location.h"

#include <system_error>
#include <vector>

#include "base/regular_file.h"
#include "base/unicode_text.h"
#include "base/utf8_text.h"
#include "engine/engine_names.h"
#include "platform/folder_opener.h"

namespace orvane {
namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::expected<std::filesystem::path, std::string> locate_whisper_server(const AppPaths& paths,
                                                                        const AppSettings& settings,
                                                                        const ExecutableSearch& search) {
  const std::string name(kServerExecutableName);
  std::vector<std::string> searched;

  // A setting of nothing but blanks counts as unset and adds nothing to the message.
  std::string_view configured = trim(settings.whisperCppBinary);
  if (!configured.empty()) {
    // The setting is UTF-8; a Windows path is UTF-16.
    std::filesystem::path binary{std::u8string(configured.begin(), configured.end())};
    // Only the folder of the setting matters here: /opt/w/main gives /opt/w/ plus the server's
    // name.
    std::filesystem::path beside = binary.parent_path() / name;
    if (!binary.is_absolute()) {
      // Would resolve against the current folder: named, never tried.
      searched.push_back(path_display_text(beside) + " (relative, not searched)");
    } else {
      if (is_existing_file(beside)) return beside;
      searched.push_back(path_display_text(beside));
      if (binary.filename() == name && is_existing_file(binary)) return binary;
    }
  }

  const std::filesystem::path& resources = paths.resource_dir();
  // Ends the search before PATH is tried, with its own message instead of the places gathered so
  // far.
  if (resources.empty() || !resources.is_absolute()) {
    return std::unexpected(std::string("whisper.cppの配置先を確認できませんでした: ") +
                           "the resource folder is not known");
  }
  std::vector<std::filesystem::path> candidates = {resources / "whisper" / name, resources / name};
  // Without a known absolute path of the program, only the two resource candidates remain.
  if (search.own_executable && search.own_executable->is_absolute() && search.own_executable->has_parent_path()) {
    auto folder = search.own_executable->parent_path();
    candidates.push_back(folder / "resources" / "whisper" / name);
    candidates.push_back(folder / "whisper" / name);
  }
  for (const auto& candidate : candidates) {
    if (is_existing_file(candidate)) return candidate;
  }
  searched.emplace_back(kResourceFolderLabel);

  // A miss on PATH adds no entry, so the message below does not mention it.
  if (search.path_variable) {
    if (auto found = find_executable_in_path(name, *search.path_variable)) return *found;
  }
  return std::unexpected("whisper.cppサーバーが見つかりません。確認した場所: " + join(searched, " / "));
}

}  // namespace orvane
