#include "text_delivery/x11/application_kind.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace orvane::x11 {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path proc(pid_t pid) { return fs::path("/proc") / std::to_string(pid); }

std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\0', start);
    out.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string base_name(const std::string& path) {
  // Windows paths too: a Wine program's command line names its .exe so.
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How each kind of application pastes. A new kind is one row: any of the
// names it runs under (its executable's or command's file name as /proc
// shows it, or its window's class or instance, compared in small letters)
// and its keys. The program is looked at first, so a class the user chose
// ("kitty --class dropdown") changes nothing; a terminal missing here is
// still found by the pseudo-terminal it holds, or in the "uia" mode by the
// accessibility role of its focused object, and gets Ctrl+Shift+V.
struct Kind {
  const char* name;
  PasteKeys keys;
};
constexpr Kind kKinds[] = {
    // The xterm family pastes PRIMARY with Shift+Insert; Ctrl+Shift+V is
    // unbound there and reaches the shell as ^V.
    {"xterm", PasteKeys::ShiftInsert},
    {"uxterm", PasteKeys::ShiftInsert},
    {"lxterm", PasteKeys::ShiftInsert},
    {"koi8rxterm", PasteKeys::ShiftInsert},
    {"rxvt", PasteKeys::ShiftInsert},
    {"urxvt", PasteKeys::ShiftInsert},
    {"urxvtd", PasteKeys::ShiftInsert},
    {"rxvt-unicode", PasteKeys::ShiftInsert},
    {"st", PasteKeys::ShiftInsert},
    {"st-256color", PasteKeys::ShiftInsert},
    {"stterm", PasteKeys::ShiftInsert},
    {"stterm-256color", PasteKeys::ShiftInsert},
    {"eterm", PasteKeys::ShiftInsert},
    // These bind Shift+Insert alone; the pseudo-terminal each holds would
    // otherwise give it Ctrl+Shift+V, which they pass to the shell.
    {"mlterm", PasteKeys::ShiftInsert},
    {"pterm", PasteKeys::ShiftInsert},
    // Editors where Ctrl+V is a command of their own.
    {"emacs", PasteKeys::ShiftInsert},
    {"emacs-gtk", PasteKeys::ShiftInsert},
    {"emacs-lucid", PasteKeys::ShiftInsert},
    {"emacs-pgtk", PasteKeys::ShiftInsert},
    {"gvim", PasteKeys::ShiftInsert},
    {"vim.gtk3", PasteKeys::ShiftInsert},
    {"vim.gtk", PasteKeys::ShiftInsert},
    {"vim.athena", PasteKeys::ShiftInsert},
    {"vim.motif", PasteKeys::ShiftInsert},
    // Terminals.
    {"lxterminal", PasteKeys::ControlShiftV},
    {"xfce4-terminal", PasteKeys::ControlShiftV},
    {"gnome-terminal", PasteKeys::ControlShiftV},
    {"gnome-terminal-server", PasteKeys::ControlShiftV},
    {"mate-terminal", PasteKeys::ControlShiftV},
    {"konsole", PasteKeys::ControlShiftV},
    {"terminator", PasteKeys::ControlShiftV},
    {"tilix", PasteKeys::ControlShiftV},
    {"sakura", PasteKeys::ControlShiftV},
    {"qterminal", PasteKeys::ControlShiftV},
    {"kitty", PasteKeys::ControlShiftV},
    {"alacritty", PasteKeys::ControlShiftV},
    {"terminology", PasteKeys::ControlShiftV},
    {"guake", PasteKeys::ControlShiftV},
    {"tilda", PasteKeys::ControlShiftV},
    {"roxterm", PasteKeys::ControlShiftV},
    {"kgx", PasteKeys::ControlShiftV},
    {"foot", PasteKeys::ControlShiftV},
    {"footclient", PasteKeys::ControlShiftV},
    {"wezterm", PasteKeys::ControlShiftV},
    {"wezterm-gui", PasteKeys::ControlShiftV},
    {"x-terminal-emulator", PasteKeys::ControlShiftV},
    {"deepin-terminal", PasteKeys::ControlShiftV},
    {"cool-retro-term", PasteKeys::ControlShiftV},
    {"yakuake", PasteKeys::ControlShiftV},
    {"lilyterm", PasteKeys::ControlShiftV},
    {"termit", PasteKeys::ControlShiftV},
    {"ptyxis", PasteKeys::ControlShiftV},
    {"blackbox", PasteKeys::ControlShiftV},
};

std::optional<PasteKeys> kind_named(const std::string& name) {
  if (name.empty()) return std::nullopt;
  for (const Kind& kind : kKinds)
    if (name == kind.name) return kind.keys;
  return std::nullopt;
}

bool holds_terminal_master(pid_t pid) {
  std::error_code ec;
  for (fs::directory_iterator it(proc(pid) / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(it->path(), link_ec);
    if (!link_ec && (target == "/dev/ptmx" || target == "/dev/pts/ptmx")) return true;
  }
  return false;
}

pid_t parent_of(pid_t pid) {
  const std::string stat = read_whole(proc(pid) / "stat");
  // The command name in parentheses may hold anything, spaces included.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return 0;
  // ") S 1234 ..."
  const std::size_t start = stat.find(' ', close + 2);
  if (start == std::string::npos) return 0;
  return static_cast<pid_t>(std::strtol(stat.c_str() + start + 1, nullptr, 10));
}

// The prefix of a Wine process (every Wine process of one prefix talks to
// the one server of that prefix), or none for other processes.
std::optional<std::string> wine_prefix(pid_t pid) {
  std::error_code ec;
  const std::string exe = base_name(fs::read_symlink(proc(pid) / "exe", ec).string());
  if (ec || exe.rfind("wine", 0) != 0) return std::nullopt;
  std::string prefix, home;
  for (const std::string& entry : split_nul(read_whole(proc(pid) / "environ"))) {
    if (entry.rfind("WINEPREFIX=", 0) == 0) prefix = entry.substr(11);
    else if (entry.rfind("HOME=", 0) == 0) home = entry.substr(5);
  }
  if (prefix.empty()) {
    if (home.empty()) return std::nullopt;
    prefix = home + "/.wine";
  }
  const fs::path canonical = fs::weakly_canonical(prefix, ec);
  return ec ? prefix : canonical.string();
}

}  // namespace

Lineage lineage_of(pid_t pid) {
  Lineage lineage;
  for (pid_t child = pid; child > 1 && lineage.ancestors.size() < 64;) {
    child = parent_of(child);
    if (child <= 0) break;
    lineage.ancestors.push_back(child);
  }
  lineage.wine_prefix = wine_prefix(pid);
  return lineage;
}

ApplicationFacts process_facts(pid_t pid) {
  ApplicationFacts facts;
  if (pid <= 0) return facts;
  std::error_code ec;
  const fs::path exe = fs::read_symlink(proc(pid) / "exe", ec);
  if (!ec) facts.programs.push_back(base_name(exe.string()));
  std::string comm = read_whole(proc(pid) / "comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == ' ')) comm.pop_back();
  if (!comm.empty()) facts.programs.push_back(comm);
  const auto argv = split_nul(read_whole(proc(pid) / "cmdline"));
  for (std::size_t i = 0; i < argv.size() && i < 2; ++i)
    if (!argv[i].empty() && argv[i][0] != '-') facts.programs.push_back(base_name(argv[i]));
  facts.terminal_master = holds_terminal_master(pid);
  return facts;
}

PasteKeys paste_keys_for(const ApplicationFacts& facts) {
  for (const std::string& program : facts.programs)
    if (auto keys = kind_named(lower(program))) return *keys;
  if (facts.terminal_master) return PasteKeys::ControlShiftV;
  for (const std::string& name : {lower(facts.instance), lower(facts.class_name)}) {
    if (auto keys = kind_named(name)) return *keys;
    // Reverse-domain names ("org.gnome.Terminal") and others that say so.
    if (name.find("terminal") != std::string::npos) return PasteKeys::ControlShiftV;
  }
  return PasteKeys::ControlV;
}

// A request counts for the target when it comes from the target's own X
// client, or from a process of the target's application: the target's
// process itself (a second connection, a clipboard thread), a process it
// started, or another Wine process of the same prefix (Wine programs fetch
// the clipboard through the prefix's desktop process, not their own). A
// clipboard manager, our own process and requestors the server cannot name
// a process for (remote clients other than the target's) never count.
bool fetched_for_target(const XClient& requestor, const XClient& target, const std::optional<XClient>& manager) {
  if (manager &&
      ((manager->base != 0 && requestor.base == manager->base) || (manager->pid > 0 && requestor.pid == manager->pid)))
    return false;
  if (requestor.pid > 0 && requestor.pid == getpid()) return false;
  if (requestor.base != 0 && requestor.base == target.base) return true;
  if (requestor.pid <= 0 || target.pid <= 0) return false;
  if (requestor.pid == target.pid) return true;
  const Lineage lineage = requestor.lineage ? *requestor.lineage : lineage_of(requestor.pid);
  if (std::ranges::find(lineage.ancestors, target.pid) != lineage.ancestors.end()) return true;
  return lineage.wine_prefix && lineage.wine_prefix == wine_prefix(target.pid);
}

}  // namespace orvane::x11
