#pragma once
// What kind of application a window belongs to, judged from the program
// behind it (its process on this machine, as /proc shows it) and the
// window's class: the keys that paste there, and whether a request for our
// selection came from that application.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::x11 {

// The keystroke that pastes in an application. Terminals leave Ctrl+V to
// the program inside (a shell takes it as quoted insert); most take
// Ctrl+Shift+V. Shift+Insert pastes PRIMARY in the xterm family and gvim
// and CLIPBOARD in emacs, where Ctrl+V scrolls or quotes the next key.
enum class PasteKeys { ControlV, ControlShiftV, ShiftInsert };

// Whether the keys may paste PRIMARY, which then carries the text too.
inline bool reads_primary(PasteKeys keys) { return keys != PasteKeys::ControlV; }

// What is known of the application behind a window.
struct ApplicationFacts {
  // File names the program runs under: its executable, its command name,
  // and the first two words of its command line (an interpreter's script).
  std::vector<std::string> programs;
  std::string instance;
  std::string class_name;
  // It holds the master side of a pseudo-terminal: a terminal emulator.
  bool terminal_master = false;
};

// The facts /proc gives about process `pid` (nothing for a process that is
// not there or not ours); the class names are left to the caller.
ApplicationFacts process_facts(pid_t pid);

PasteKeys paste_keys_for(const ApplicationFacts& facts);

// The X client behind a window or request, as the server reports it:
// the base of its resource ids and, for a local client, its process.
// What a request's process was, read while it ran: a requestor may end as
// soon as it has the text, before anyone asks whose it was.
struct Lineage {
  std::vector<pid_t> ancestors;  // parent first
  std::optional<std::string> wine_prefix;
};
Lineage lineage_of(pid_t pid);

struct XClient {
  unsigned long base = 0;
  pid_t pid = 0;
  // Read when the client was seen; without it, /proc is read when asked.
  std::optional<Lineage> lineage;
};

// Whether a conversion of our selection requested by `requestor` was made
// for the application of `target`, as opposed to a clipboard manager
// (`manager`, the owner of CLIPBOARD_MANAGER, if one runs) or anyone else.
bool fetched_for_target(const XClient& requestor, const XClient& target, const std::optional<XClient>& manager);

}  // namespace orvane::x11
