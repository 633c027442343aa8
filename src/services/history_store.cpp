#include "services/history_store.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "platform/atomic_file.h"
#include "services/system_error_text.h"

namespace orvane {
namespace {

using nlohmann::ordered_json;

constexpr const char* kFolderError = "履歴の保存先を作成できませんでした: ";
constexpr const char* kSaveError = "履歴を保存できませんでした: ";

// The history lock. A std::mutex is released by unwinding too, so a holder
// that failed leaves it usable, as the history wants (unlike the state lock).
std::mutex& history_lock() {
  static std::mutex lock;
  return lock;
}

// The strict reader, straight from the text into entries: no document is
// built, and the text is refused at the first value that cannot stand where
// it stands (a list inside an entry, an entry that is not an object or a
// six-value list), so a hostile file costs a few bytes of reading, not a
// tree of millions of values. Only the members of other keys, which the
// file may hold and which are skipped, are read through, to the nesting
// limit.
class HistoryReader {
 public:
  using json = nlohmann::json;

  std::vector<HistoryEntry>& entries() { return entries_; }

  bool null() { return value(Kind::Null, nullptr); }
  bool boolean(bool v) {
    flag_ = v;
    return value(Kind::Bool, nullptr);
  }
  bool number_integer(json::number_integer_t) { return value(Kind::Other, nullptr); }
  bool number_unsigned(json::number_unsigned_t) { return value(Kind::Other, nullptr); }
  bool number_float(json::number_float_t, const json::string_t&) { return value(Kind::Other, nullptr); }
  bool string(json::string_t& v) { return value(Kind::String, &v); }
  bool binary(json::binary_t&) { return false; }

  bool start_array(std::size_t) {
    if (!open_container()) return false;
    if (depth_ == 2) begin_entry(Form::Positional);
    return true;
  }
  bool end_array() {
    const bool ok = depth_ != 2 || (index_ == 6 && finish_entry());
    --depth_;
    return ok;
  }
  bool start_object(std::size_t) {
    if (depth_ == 0) return false;  // the file is a list
    if (!open_container()) return false;
    if (depth_ == 2) begin_entry(Form::Object);
    names_.emplace_back();
    return true;
  }
  bool key(json::string_t& name) {
    // A repeated name is refused in every object, skipped ones included.
    if (!names_.back().insert(name).second) return false;
    if (depth_ == 2) slot_ = slot_of(name);
    return true;
  }
  bool end_object() {
    names_.pop_back();
    const bool ok = depth_ != 2 || finish_entry();
    --depth_;
    return ok;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Form { Object, Positional };
  enum class Kind { Null, Bool, String, Other };
  // The members of an entry in file order; Other for any other key.
  enum Slot { Id, Timestamp, Target, Text, Proofreading, FileName, Other };

  static Slot slot_of(std::string_view name) {
    static constexpr std::string_view kNames[] = {"id",   "timestamp",           "target",
                                                  "text", "proofreadingApplied", "fileName"};
    for (int i = 0; i < Other; ++i) {
      if (name == kNames[i]) return static_cast<Slot>(i);
    }
    return Other;
  }

  // Containers stand only as the list, its entries, and inside the value of
  // a member of another key.
  bool open_container() {
    if (++depth_ > kHistoryNestingLimit) return false;
    if (depth_ == 3) skipping_ = form_ == Form::Object && slot_ == Other;
    return depth_ <= 2 || skipping_;
  }

  void begin_entry(Form form) {
    form_ = form;
    index_ = 0;
    slot_ = Other;
    entry_ = HistoryEntry{};
    for (bool& h : has_) h = false;
  }

  bool value(Kind kind, std::string* text) {
    if (depth_ < 2) return false;  // the file and its elements are lists and entries
    if (depth_ > 2) return true;   // inside a skipped member
    Slot slot = slot_;
    if (form_ == Form::Positional) {
      if (index_ >= 6) return false;
      slot = static_cast<Slot>(index_++);
    }
    switch (slot) {
      case Id: return take(kind, text, entry_.id, Id);
      case Timestamp: return take(kind, text, entry_.timestamp, Timestamp);
      case Target: return take(kind, text, entry_.target, Target);
      case Text: return take(kind, text, entry_.text, Text);
      case Proofreading:
        if (kind != Kind::Bool) return false;
        entry_.proofreadingApplied = flag_;
        has_[Proofreading] = true;
        return true;
      case FileName:
        if (kind == Kind::String) entry_.fileName = std::move(*text);
        return kind == Kind::String || kind == Kind::Null;
      case Other: return true;
    }
    return false;
  }
  bool take(Kind kind, std::string* text, std::string& into, Slot slot) {
    if (kind != Kind::String) return false;
    into = std::move(*text);
    has_[slot] = true;
    return true;
  }
  bool finish_entry() {
    for (int i = 0; i <= Proofreading; ++i) {
      if (!has_[i]) return false;
    }
    entries_.push_back(std::move(entry_));
    return true;
  }

  std::size_t depth_ = 0;
  Form form_ = Form::Object;
  Slot slot_ = Other;
  std::size_t index_ = 0;
  bool skipping_ = false;
  bool flag_ = false;
  HistoryEntry entry_;
  bool has_[Other] = {};
  std::vector<std::unordered_set<std::string>> names_;
  std::vector<HistoryEntry> entries_;
};

std::string new_uuid_v4() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0],
      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::filesystem::path temp_path_for(const std::filesystem::path& path) {
  auto temp = path;
  temp.replace_extension("json.tmp");
  return temp;
}

// A damaged history is the user's data: move it to a name of its own before
// an empty list takes its place.
std::expected<void, std::string> keep_damaged_file_aside(const std::filesystem::path& path) {
  std::string stamp = format_local_time(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  for (int n = 0; n < 1000; ++n) {
    auto aside = path;
    aside += n == 0 ? ".bad-" + stamp : fmt::format(".bad-{}-{}", stamp, n);
    struct stat st{};
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (::rename(path.c_str(), aside.c_str()) != 0) return std::unexpected(kSaveError + last_system_error_text());
    return {};
  }
  return std::unexpected(kSaveError + system_error_text(EEXIST));
}

// The current list for a change: a missing file is empty; a damaged one is
// moved aside first, and the change stops when that is not possible.
std::expected<std::vector<HistoryEntry>, std::string> entries_for_change(const std::filesystem::path& path) {
  HistoryRead read = read_history_file(path);
  switch (read.state) {
    case HistoryRead::State::Loaded: return std::move(read.entries);
    case HistoryRead::State::Missing: return std::vector<HistoryEntry>{};
    case HistoryRead::State::Unreadable:
    case HistoryRead::State::Invalid:
      if (auto kept = keep_damaged_file_aside(path); !kept) return std::unexpected(kept.error());
      return std::vector<HistoryEntry>{};
  }
  return std::vector<HistoryEntry>{};
}

// The bytes one entry takes in the file: its lines between "[\n" and "\n]".
std::size_t entry_block_size(const HistoryEntry& entry) {
  ordered_json one = ordered_json::array();
  one.push_back(history_entry_to_json(entry));
  return one.dump(2, ' ', false, ordered_json::error_handler_t::replace).size() - 4;
}

// Drops the oldest entries, as the cap of 500 does, until the file is one the
// reader takes in. The newest entry always stays: when it alone is too large,
// the save refuses it and the stored history stays as it was.
void keep_within_read_limit(std::vector<HistoryEntry>& entries) {
  // "[\n" + the blocks joined by ",\n" + "\n]".
  std::uintmax_t size = 4;
  std::size_t kept = 0;
  for (; kept < entries.size(); ++kept) {
    std::uintmax_t grown = size + entry_block_size(entries[kept]) + (kept == 0 ? 0 : 2);
    if (kept > 0 && grown > kHistoryFileByteLimit) break;
    size = grown;
  }
  entries.resize(kept);
}

}  // namespace

ordered_json history_entry_to_json(HistoryEntry entry) {
  ordered_json out = ordered_json::object();
  out["id"] = std::move(entry.id);
  out["timestamp"] = std::move(entry.timestamp);
  out["target"] = std::move(entry.target);
  out["text"] = std::move(entry.text);
  out["proofreadingApplied"] = entry.proofreadingApplied;
  if (entry.fileName) out["fileName"] = std::move(*entry.fileName);
  return out;
}

std::string history_file_text(const std::vector<HistoryEntry>& entries) {
  ordered_json array = ordered_json::array();
  for (const auto& entry : entries) array.push_back(history_entry_to_json(entry));
  return array.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<std::vector<HistoryEntry>> parse_history_text(std::string_view text) {
  // The ordinary reader would skip a byte-order mark; the file has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  HistoryReader reader;
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  // The reader checks the strings' bytes already; this is the file rule as
  // written, and costs a pass over a file that was taken in.
  if (!is_valid_utf8(text)) return std::nullopt;
  return std::move(reader.entries());
}

std::expected<std::filesystem::path, std::string> history_file_path(const AppPaths& paths) {
  auto folder = paths.app_data_dir();
  if (!folder) return std::unexpected(folder.error());
  return *folder / "history.json";
}

HistoryRead read_history_file(const std::filesystem::path& path) {
  auto text = read_file_contents(path, kHistoryFileByteLimit);
  if (!text) {
    if (text.error() == ENOENT) return {HistoryRead::State::Missing, {}};
    if (text.error() == EFBIG) return {HistoryRead::State::Invalid, {}};
    return {HistoryRead::State::Unreadable, {}};
  }
  auto entries = parse_history_text(*text);
  if (!entries) return {HistoryRead::State::Invalid, {}};
  return {HistoryRead::State::Loaded, std::move(*entries)};
}

std::vector<HistoryEntry> load_history(const std::filesystem::path& path) {
  return std::move(read_history_file(path).entries);
}

std::expected<void, std::string> save_history(const std::filesystem::path& path,
                                              const std::vector<HistoryEntry>& entries) {
  if (auto made = create_private_folders(path.parent_path()); !made) {
    return std::unexpected(kFolderError + system_error_text(made.error()));
  }
  // Never a file that the next read would refuse and move aside.
  std::string text = history_file_text(entries);
  if (text.size() > kHistoryFileByteLimit) return std::unexpected(kSaveError + system_error_text(EFBIG));
  // Every dictated text: for the user's eyes only.
  auto written = replace_file_contents(path, temp_path_for(path), text, 0600);
  if (!written) return std::unexpected(kSaveError + system_error_text(written.error().code));
  return {};
}

std::expected<void, std::string> prepend_history_entry(const AppPaths& paths, HistoryEntry entry) {
  auto path = history_file_path(paths);
  if (!path) return std::unexpected(kFolderError + path.error());
  std::lock_guard lock(history_lock());
  auto entries = entries_for_change(*path);
  if (!entries) return std::unexpected(entries.error());
  entries->insert(entries->begin(), std::move(entry));
  if (entries->size() > kHistoryLimit) entries->resize(kHistoryLimit);
  keep_within_read_limit(*entries);
  return save_history(*path, *entries);
}

std::expected<void, std::string> delete_history_record(const AppPaths& paths, std::string_view id) {
  auto path = history_file_path(paths);
  if (!path) return std::unexpected(kFolderError + path.error());
  std::lock_guard lock(history_lock());
  auto entries = entries_for_change(*path);
  if (!entries) return std::unexpected(entries.error());
  std::erase_if(*entries, [&](const HistoryEntry& e) { return e.id == id; });
  return save_history(*path, *entries);
}

std::expected<void, std::string> erase_history(const AppPaths& paths) {
  auto path = history_file_path(paths);
  if (!path) return std::unexpected(kFolderError + path.error());
  std::lock_guard lock(history_lock());
  return save_history(*path, {});
}

HistoryEntry make_history_entry(std::string target, std::string text, bool proofreading_applied,
                                std::optional<std::string> file_name, const WallClock& clock) {
  return HistoryEntry{new_uuid_v4(),        format_local_time(clock(), "%Y-%m-%d %H:%M:%S"),
                      std::move(target),    std::move(text),
                      proofreading_applied, std::move(file_name)};
}

void record_history(const AppPaths& paths, const AppSettings& settings, std::string target, std::string text,
                    bool proofreading_applied, std::optional<std::string> file_name, const WallClock& clock) {
  if (!settings.historyEnabled) return;
  // The time stamp is read before the lock is taken.
  auto entry =
      make_history_entry(std::move(target), std::move(text), proofreading_applied, std::move(file_name), clock);
  (void)prepend_history_entry(paths, std::move(entry));
}

ordered_json get_history(const AppPaths& paths) {
  ordered_json out = ordered_json::array();
  auto path = history_file_path(paths);
  if (!path) return out;
  auto entries = load_history(*path);
  out.get_ref<ordered_json::array_t&>().reserve(entries.size());
  for (auto& entry : entries) out.push_back(history_entry_to_json(std::move(entry)));
  return out;
}

std::expected<void, std::string> delete_history_entry(const AppPaths& paths, std::string_view id) {
  return delete_history_record(paths, id);
}

std::expected<void, std::string> clear_history(const AppPaths& paths) { return erase_history(paths); }

}  // namespace orvane
