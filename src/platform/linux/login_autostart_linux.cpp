/*
 * Turns start at login on and off by writing or removing one desktop entry in the user's autostart
 * folder. No state is kept besides the two paths: whether it is enabled is read from the disk each
 * time.
 */
#include "platform/login_autostart.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace orvane {
namespace {

// Desktop-entry Exec quoting: the path in double quotes, with the four
// reserved characters escaped and "%" doubled.
std::string quote_exec_argument(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // Puts a second "%" before the one appended next, so /opt/50%/app becomes "/opt/50%%/app"; a
    // single one would start a field code.
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

XdgLoginAutostart::XdgLoginAutostart(std::filesystem::path config_home, std::filesystem::path executable)
    : config_home_(std::move(config_home)), executable_(std::move(executable)) {}

std::expected<std::filesystem::path, std::string> XdgLoginAutostart::config_home_from_environment() {
  // An unset, empty or relative value is passed over in favour of HOME, so the entry never depends
  // on the working directory.
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && *v && std::filesystem::path(v).is_absolute()) return v;
  const char* home = std::getenv("HOME");
  if (!home || !*home || !std::filesystem::path(home).is_absolute()) {
    return std::unexpected(std::string("HOME is not set to an absolute path"));
  }
  return std::filesystem::path(home) / ".config";
}

std::filesystem::path XdgLoginAutostart::entry_path() const {
  return config_home_ / "autostart" / "app.orvane.desktop.desktop";
}

std::string XdgLoginAutostart::entry_text() const {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Orvane\n"
      "Comment=Voice dictation\n"
      "Exec={} {}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      quote_exec_argument(executable_.string()), kAutostartArgument);
}

std::expected<void, std::string> XdgLoginAutostart::enable() {
  std::error_code ec;
  std::filesystem::create_directories(entry_path().parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // Written beside the entry so that the rename stays on one file system and replaces an older
  // entry in one step; a failed write leaves that older entry as it was.
  const auto temp = entry_path().string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << entry_text();
    // Closed before the check, since buffered text may fail to reach the disk only at this point.
    out.close();
    if (!out) return std::unexpected(fmt::format("could not write {}", temp));
  }
  std::filesystem::rename(temp, entry_path(), ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<void, std::string> XdgLoginAutostart::disable() {
  std::error_code ec;
  // Removing an entry that does not exist sets no error, so disabling twice succeeds.
  std::filesystem::remove(entry_path(), ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<bool, std::string> XdgLoginAutostart::is_enabled() {
  std::error_code ec;
  const bool exists = std::filesystem::is_regular_file(entry_path(), ec);
  // A missing entry or folder just means disabled; other errors are reported, because the answer
  // is then unknown.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  return exists;
}

}  // namespace orvane
