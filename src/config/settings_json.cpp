/*
 * Turns settings records and proofreading modes into JSON and back, with member tables that tie a
 * key to a struct member. Reading takes two paths: JSON text goes through RecordSax, which fills
 * the record while the parser reports its tokens, and ready-made JSON values go through the
 * settings_from and mode_from templates. Both describe a scalar as a Found, store it with
 * set_member and complete an object with fill_unread. A row's index in its table is also its
 * position in the array form of a record and its bit in the `seen` masks, so the order of the
 * field lists is part of the format. Reading stops at the first failure and returns its message.
 */
#include "config/settings_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------- member tables

using SettingsMember =
    std::variant<std::string AppSettings::*, bool AppSettings::*, std::uint8_t AppSettings::*,
                 std::optional<std::string> AppSettings::*, std::vector<ProofreadingMode> AppSettings::*>;
using ModeMember = std::variant<std::string ProofreadingMode::*, bool ProofreadingMode::*>;

// One row of the settings table: a JSON key and a typed pointer to the member it fills. The
// variant tells the readers and the writer which type they are handling.
struct SettingsField {
  std::string_view key;
  SettingsMember member;
};
struct ModeField {
  std::string_view key;
  ModeMember member;
};

// The key is the member's own name turned into a string, so renaming the C++ member also renames
// the key that is read and written.
#define ORVANE_FIELD_ROW(field) SettingsField{#field, &AppSettings::field},
constexpr SettingsField kSettingsFields[] = {ORVANE_APP_SETTINGS_FIELDS(ORVANE_FIELD_ROW)};
#undef ORVANE_FIELD_ROW
#define ORVANE_FIELD_ROW(field) ModeField{#field, &ProofreadingMode::field},
constexpr ModeField kModeFields[] = {ORVANE_PROOFREADING_MODE_FIELDS(ORVANE_FIELD_ROW)};
#undef ORVANE_FIELD_ROW

constexpr std::size_t kSettingsCount = std::size(kSettingsFields);
constexpr std::size_t kModeCount = std::size(kModeFields);
// A changed field list stops the build here. When these numbers are updated, check kModesIndex
// too, and keep both counts at 64 or below: the `seen` masks have one bit per row in a 64-bit
// integer.
static_assert(kSettingsCount == 47 && kModeCount == 14);
// Written by hand, so it has to follow when a field is added or removed ahead of the mode list.
// The value reader uses it to pick the one row that set_member cannot fill.
constexpr std::size_t kModesIndex = 25;  // proofreadingModes

// These texts follow "expected" in type errors. The two struct names are also handed out by the
// functions at the end.
constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectBool = "a boolean";
constexpr std::string_view kExpectU8 = "u8";
constexpr std::string_view kExpectSequence = "a sequence";
constexpr std::string_view kExpectSettings = "struct AppSettings";
constexpr std::string_view kExpectMode = "struct ProofreadingMode";

// ---------------------------------------------------------------- found values

// A value as the reader met it, for assignment and for describing it in a
// type error.
struct Found {
  // Tells which of the fields below holds the value; the others keep their initial values. A plain
  // Found{} therefore stands for JSON null.
  enum Type { Null, Bool, Unsigned, Signed, Float, String, Array, Object } type = Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  // Borrowed, not owned: it points at the parser's string or at a local of the value reader, and
  // is good only while that string lives.
  std::string* text = nullptr;  // String: the decoded text, may be moved from
};

// Shortest digits that read back as the same number, written out in plain
// decimal (never with an exponent) and always with a fraction: 100.0.
std::string float_text(double value) {
  // These have no digits or exponent for the steps below to take apart.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Large enough for any double: the longest shortest form, such as -1.7976931348623157e+308, has
  // 24 characters, so the conversion cannot run out of room.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));  // e.g. -1.25e+02
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  auto exp_text = sci.substr(e_at + 1);
  // from_chars accepts a minus sign but not a plus; with the plus left in place, the exponent
  // would stay 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // How many digits stand before the decimal point. 1.25e+01 has digits 125 and gives 2, so
  // "12.5"; 1.5e-03 gives -2, so two zeros go in after "0." and the result is "0.0015"; 1e+02
  // gives 3 with a single digit, so two zeros and ".0" are added: "100.0".
  const int before_point = exponent + 1;
  const int count = static_cast<int>(digits.size());
  if (before_point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-before_point), '0') + digits;
  } else if (before_point >= count) {
    out += digits + std::string(static_cast<std::size_t>(before_point - count), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(before_point)) + "." +
           digits.substr(static_cast<std::size_t>(before_point));
  }
  return out;
}

// Code point of the UTF-8 sequence at `pos` (input is valid UTF-8) and its length.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& length) {
  auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) {
    length = 1;
    return c;
  }
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // A sequence cut off by the end of the text is passed on as a single byte, which keeps the loop
  // below inside the view.
  if (pos + n > s.size()) {
    length = 1;
    return c;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for a length of 2, 3 or
  // 4. For the bytes C3 A9 the lead gives 3, and 3 shifted by six with 0x29 added gives U+00E9.
  char32_t cp = c & (0x3F >> (n - 1));
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  length = n;
  return cp;
}

// True for characters that would be invisible in a message or change how the text around them is
// displayed: control characters, the soft hyphen, zero-width and direction marks, line separators
// and the byte-order mark.
bool needs_unicode_escape(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

// The text between double quotes, with quotes, backslashes, control and
// invisible format characters escaped.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t length = 1;
    char32_t cp = decode_at(s, i, length);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (needs_unicode_escape(cp)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          // The original bytes are copied, not the decoded code point, so readable non-ASCII text
          // stays as it was.
          out.append(s.substr(i, length));
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

// Scalars are shown with their value, containers only by kind. For a string it reads `*v.text`, so
// it has to run before that text is moved from.
std::string describe(const Found& v) {
  switch (v.type) {
    case Found::Null: return "null";
    case Found::Bool: return fmt::format("boolean `{}`", v.boolean);
    case Found::Unsigned: return fmt::format("integer `{}`", v.unsigned_value);
    case Found::Signed: return fmt::format("integer `{}`", v.signed_value);
    case Found::Float: return fmt::format("floating point `{}`", float_text(v.float_value));
    case Found::String: return "string " + debug_quoted(*v.text);
    case Found::Array: return "sequence";
    case Found::Object: return "map";
  }
  return "null";
}

// For the string 5 in a number member this gives: invalid type: string "5", expected u8.
std::string invalid_type(const Found& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// ---------------------------------------------------------------- member assignment

using Failure = std::optional<std::string>;

// The text is moved only once the type has matched; on a mismatch both `out` and the found text
// are left intact, and the message can still quote the value.
Failure set_text(std::string& out, const Found& v) {
  if (v.type != Found::String) return invalid_type(v, kExpectString);
  out = std::move(*v.text);
  return std::nullopt;
}

// Stores a found value in the member of row `index`, which must be below kSettingsCount. The visit
// picks the branch by the member's type at compile time. A returned text means the value was
// refused and the member left as it was; nullopt means it was stored.
Failure set_member(AppSettings& s, std::size_t index, const Found& v) {
  return std::visit(
      [&](auto member) -> Failure {
        using M = std::remove_reference_t<decltype(s.*member)>;
        M& out = s.*member;
        if constexpr (std::is_same_v<M, std::string>) {
          return set_text(out, v);
        } else if constexpr (std::is_same_v<M, bool>) {
          if (v.type != Found::Bool) return invalid_type(v, kExpectBool);
          out = v.boolean;
          return std::nullopt;
        } else if constexpr (std::is_same_v<M, std::uint8_t>) {
          if (v.type == Found::Unsigned) {
            // 255 is stored, while 256 is refused as an invalid value, not an invalid type: the
            // kind was right and only the range was wrong.
            if (v.unsigned_value > 255)
              return fmt::format("invalid value: integer `{}`, expected u8", v.unsigned_value);
            out = static_cast<std::uint8_t>(v.unsigned_value);
            return std::nullopt;
          }
          // Both readers use Signed for negative numbers only, so there is no value here that
          // could fit.
          if (v.type == Found::Signed) return fmt::format("invalid value: integer `{}`, expected u8", v.signed_value);
          return invalid_type(v, kExpectU8);
        } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
          // Null is a real value for this type alone and clears the member. A key that is absent
          // is another matter: fill_unread then puts in the default.
          if (v.type == Found::Null) {
            out.reset();
            return std::nullopt;
          }
          if (v.type != Found::String) return invalid_type(v, kExpectString);
          out = std::move(*v.text);
          return std::nullopt;
        } else {
          // The mode list: only an array gets here through the container paths.
          return invalid_type(v, kExpectSequence);
        }
      },
      kSettingsFields[index].member);
}

// The counterpart for a mode, whose members are texts and booleans only, so null and numbers are
// refused for every row.
Failure set_member(ProofreadingMode& m, std::size_t index, const Found& v) {
  return std::visit(
      [&](auto member) -> Failure {
        using M = std::remove_reference_t<decltype(m.*member)>;
        M& out = m.*member;
        if constexpr (std::is_same_v<M, std::string>) {
          return set_text(out, v);
        } else {
          if (v.type != Found::Bool) return invalid_type(v, kExpectBool);
          out = v.boolean;
          return std::nullopt;
        }
      },
      kModeFields[index].member);
}

// Members not read in an object are taken from one freshly built default record.
void fill_unread(AppSettings& s, std::uint64_t seen) {
  AppSettings defaults = default_app_settings();
  for (std::size_t i = 0; i < kSettingsCount; ++i) {
    // Bit i belongs to row i: with `seen` at binary 101, rows 0 and 2 keep what was read and the
    // rest get defaults. A member read as null has its bit set, so a default does not replace it.
    if (seen & (std::uint64_t{1} << i)) continue;
    std::visit([&](auto member) { s.*member = std::move(defaults.*member); }, kSettingsFields[i].member);
  }
}

// Works as above, with the built-in mode as the source of the missing members.
void fill_unread(ProofreadingMode& m, std::uint64_t seen) {
  ProofreadingMode defaults = builtin_proofreading_mode();
  for (std::size_t i = 0; i < kModeCount; ++i) {
    if (seen & (std::uint64_t{1} << i)) continue;
    std::visit([&](auto member) { m.*member = std::move(defaults.*member); }, kModeFields[i].member);
  }
}

// ---------------------------------------------------------------- text reader

// Counts the bytes the JSON parser has taken, so messages can name a position.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char* base = nullptr;
  // Kept outside the iterator because the parser works on copies of it; through the pointer they
  // all update the one count that RecordSax reads for its messages.
  std::size_t* taken = nullptr;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    *taken = static_cast<std::size_t>(at - base);
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  // Only the position counts, so the end iterator may carry the same counter without ever changing
  // it.
  bool operator==(const CountingIterator& other) const { return at == other.at; }
};

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Builds a record directly from the parser's events. `frames_` holds the containers now open; for
// a new value, wanted() tells what its place accepts, and completed() moves that place on
// afterwards. A handler that returns false ends the parse, with the message in `error_`. After a
// failure the record is only partly filled and must not be used.
class RecordSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  enum class Root { Settings, Mode };

  // Keeps a view of the text, not a copy: the text must outlive the reader, which goes back to it
  // to work out lines and columns.
  RecordSax(std::string_view text, Root root) : text_(text), root_(root) {}

  std::size_t* taken() { return &taken_; }
  const std::string& error() const { return error_; }
  AppSettings& settings() { return settings_; }
  ProofreadingMode& mode() { return mode_; }

  // Fails a read that the parser cannot reach: a text that does not start
  // with a record (a byte-order mark included).
  bool fail_at(std::size_t position, std::string_view message) {
    taken_ = position;
    return fail(message);
  }

  bool null() { return scalar(Found{}); }
  bool boolean(bool value) {
    Found v;
    v.type = Found::Bool;
    v.boolean = value;
    return scalar(v);
  }
  bool number_integer(number_integer_t value) {
    Found v;
    if (value == 0) {
      // Only "-0" arrives here as zero: a negative zero is a float.
      v.type = Found::Float;
      // Describes itself as floating point `-0.0`, so a u8 member refuses -0 as a wrong type
      // although it takes 0.
      v.float_value = -0.0;
    } else {
      v.type = Found::Signed;
      v.signed_value = value;
    }
    return scalar(v);
  }
  bool number_unsigned(number_unsigned_t value) {
    Found v;
    v.type = Found::Unsigned;
    v.unsigned_value = value;
    return scalar(v);
  }
  // Integers too large for 64 bits also arrive here, so 18446744073709551616 is reported as a
  // floating point value.
  bool number_float(number_float_t value, const string_t&) {
    Found v;
    v.type = Found::Float;
    v.float_value = value;
    return scalar(v);
  }
  // The string belongs to the parser, which allows it to be moved from; the pointer is used only
  // during this call.
  bool string(string_t& value) {
    Found v;
    v.type = Found::String;
    v.text = &value;
    return scalar(v);
  }
  // JSON text has no binary values; the parser's interface asks for this handler all the same.
  bool binary(binary_t&) { return fail("expected value"); }

  bool start_object(std::size_t) {
    // Checked before the new frame is pushed, so exactly kSettingsNestingLimit containers can be
    // open at once. Containers inside a skipped value count as well.
    if (frames_.size() >= kSettingsNestingLimit) return fail("recursion limit exceeded");
    Want want = wanted();
    switch (want) {
      // The whole content of an unknown member is passed over, but it still needs frames so that
      // its end events find a match.
      case Want::Skip: frames_.push_back(Frame{Frame::Skip, true}); return true;
      case Want::Settings:
        // The object form starts from a bare record, as end_object() fills in whatever was not
        // read. The array form below starts from the defaults instead, since it keeps no record of
        // the members seen.
        settings_ = AppSettings{};
        frames_.push_back(Frame{Frame::SettingsObject, true});
        return true;
      // new_mode() runs before the frame is pushed; it tells a root mode from a list element by
      // whether `frames_` is still empty.
      case Want::Mode: frames_.push_back(Frame{Frame::ModeObject, true, new_mode(false)}); return true;
      case Want::TooMany: return fail("trailing characters");
      // Covers an object in the place of a scalar or of the mode list, for example: invalid type:
      // map, expected a sequence.
      default: return fail(invalid_type(container(Found::Object), expected_text(want)));
    }
  }
  bool start_array(std::size_t) {
    if (frames_.size() >= kSettingsNestingLimit) return fail("recursion limit exceeded");
    Want want = wanted();
    switch (want) {
      case Want::Skip: frames_.push_back(Frame{Frame::Skip, false}); return true;
      case Want::Settings:
        settings_ = default_app_settings();
        frames_.push_back(Frame{Frame::SettingsArray, false});
        return true;
      case Want::Mode: frames_.push_back(Frame{Frame::ModeArray, false, new_mode(true)}); return true;
      case Want::ModeList:
        // In the array form the record already holds the defaults; without this the modes read
        // would be added behind any modes among them.
        settings_.proofreadingModes.clear();
        frames_.push_back(Frame{Frame::ModeList, false});
        return true;
      case Want::TooMany: return fail("trailing characters");
      default: return fail(invalid_type(container(Found::Array), expected_text(want)));
    }
  }
  bool key(string_t& key) {
    Frame& f = frames_.back();
    if (f.type == Frame::Skip) return true;
    auto index = f.type == Frame::SettingsObject ? match_app_settings_key(key) : match_proofreading_mode_key(key);
    if (!index) {
      // An unknown key is not an error: its value is skipped whatever its shape. It has no bit in
      // `seen`, so it may also occur twice.
      f.pending = kSkipValue;
      return true;
    }
    auto bit = std::uint64_t{1} << *index;
    // Refused before the colon and the value are looked at.
    if (f.seen & bit) return fail(fmt::format("duplicate field `{}`", key));
    f.seen |= bit;
    // wanted() and scalar() look up the row for the coming value here.
    f.pending = static_cast<int>(*index);
    return true;
  }
  bool end_object() {
    // Copied because the pop destroys the frame, while its mask and mode pointer are still needed.
    // The pop has to come before completed(), which must find the parent on top.
    Frame f = frames_.back();
    frames_.pop_back();
    if (f.type == Frame::SettingsObject) fill_unread(settings_, f.seen);
    if (f.type == Frame::ModeObject) fill_unread(*f.mode, f.seen);
    completed();
    return true;
  }
  // Nothing to fill in: a record in array form began with its defaults, so a short array leaves
  // the later members at those values.
  bool end_array() {
    frames_.pop_back();
    completed();
    return true;
  }

  // Called for errors in the JSON itself. When one of the handlers above refuses a value, the
  // parser just stops, so the message already set is not overwritten.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    taken_ = position;
    return fail(syntax_message(position, ex.what()));
  }

 private:
  // Both markers are negative so that they cannot be mistaken for a row index.
  static constexpr int kNoValue = -1;
  static constexpr int kSkipValue = -2;

  // One open container. An object finds the row of its next value through `pending`, an array
  // through `position`; `seen` matters only for objects.
  struct Frame {
    enum Type { SettingsObject, SettingsArray, ModeObject, ModeArray, ModeList, Skip } type;
    bool is_object;
    // Set for mode frames only, and points into the mode list or at `mode_`. A list that grew
    // while the mode was open would leave it dangling.
    ProofreadingMode* mode = nullptr;
    std::uint64_t seen = 0;
    std::size_t position = 0;
    int pending = kNoValue;
  };

  // What the place of the next value accepts. Skip takes anything; TooMany means there is no place
  // left.
  enum class Want { Text, Bool, U8, OptText, ModeList, Settings, Mode, Skip, TooMany };

  static Want member_want(const SettingsMember& member) {
    // The numbers are the positions of the types in the SettingsMember variant; reordering that
    // variant requires the same change here.
    switch (member.index()) {
      case 0: return Want::Text;
      case 1: return Want::Bool;
      case 2: return Want::U8;
      case 3: return Want::OptText;
      default: return Want::ModeList;
    }
  }
  static Want member_want(const ModeMember& member) { return member.index() == 0 ? Want::Text : Want::Bool; }

  static std::string_view expected_text(Want want) {
    switch (want) {
      case Want::Bool: return kExpectBool;
      case Want::U8: return kExpectU8;
      case Want::ModeList: return kExpectSequence;
      case Want::Settings: return kExpectSettings;
      case Want::Mode: return kExpectMode;
      // Text and OptText share this wording, so an optional text is also described as "a string".
      default: return kExpectString;
    }
  }

  static Found container(Found::Type type) {
    Found v;
    v.type = type;
    return v;
  }

  // Must be asked before a frame is pushed for the new value, because it judges by the innermost
  // container already open.
  Want wanted() const {
    if (frames_.empty()) {
      if (root_done_) return Want::TooMany;
      return root_ == Root::Settings ? Want::Settings : Want::Mode;
    }
    const Frame& f = frames_.back();
    switch (f.type) {
      case Frame::SettingsObject:
        return f.pending == kSkipValue ? Want::Skip : member_want(kSettingsFields[f.pending].member);
      case Frame::SettingsArray:
        // Element i of the array form belongs to row i. With 47 rows, a 48th element finds
        // `position` at 47 and is refused.
        return f.position < kSettingsCount ? member_want(kSettingsFields[f.position].member) : Want::TooMany;
      case Frame::ModeObject: return f.pending == kSkipValue ? Want::Skip : member_want(kModeFields[f.pending].member);
      case Frame::ModeArray:
        return f.position < kModeCount ? member_want(kModeFields[f.position].member) : Want::TooMany;
      // The list has no limit of its own; any element has to be a mode.
      case Frame::ModeList: return Want::Mode;
      case Frame::Skip: return Want::Skip;
    }
    return Want::Skip;
  }

  // Adds the mode about to be read and returns where it lives. The array form asks for the
  // built-in values at once, the object form for a bare mode that end_object() completes.
  ProofreadingMode* new_mode(bool from_builtin) {
    ProofreadingMode fresh = from_builtin ? builtin_proofreading_mode() : ProofreadingMode{};
    if (frames_.empty()) {
      mode_ = std::move(fresh);
      return &mode_;
    }
    // Only the mode list holds modes; no other mode is added while this one is open.
    settings_.proofreadingModes.push_back(std::move(fresh));
    return &settings_.proofreadingModes.back();
  }

  // Ends any value, scalar or container. For a container its own frame must be gone already, so
  // that the parent is the one moved on. With no parent left, the record itself is finished.
  void completed() {
    if (frames_.empty()) {
      root_done_ = true;
      return;
    }
    Frame& f = frames_.back();
    f.pending = kNoValue;
    ++f.position;
  }

  bool scalar(const Found& v) {
    Want want = wanted();
    // Comes first because a skipped value has a negative `pending`, which must not be used as an
    // index.
    if (want == Want::Skip) {
      completed();
      return true;
    }
    if (want == Want::TooMany) return fail("trailing characters");
    // A scalar in the place of a whole record or mode has no member to go to. In a mode list,
    // `true` gives: invalid type: boolean `true`, expected struct ProofreadingMode.
    if (frames_.empty() || want == Want::Mode) return fail(invalid_type(v, expected_text(want)));
    Frame& f = frames_.back();
    std::size_t index = f.is_object ? static_cast<std::size_t>(f.pending) : f.position;
    // A scalar in the place of the mode list goes through here too and is turned down by the last
    // branch of set_member.
    Failure failure = (f.type == Frame::SettingsObject || f.type == Frame::SettingsArray)
                          ? set_member(settings_, index, v)
                          : set_member(*f.mode, index, v);
    if (failure) return fail(*failure);
    completed();
    return true;
  }

  bool fail(std::string_view message) {
    // The parser may count the end of input as one more character, which would put the position
    // past the text.
    auto end = std::min(taken_, text_.size());
    auto head = text_.substr(0, end);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
    auto last_feed = head.rfind('\n');
    std::size_t column = last_feed == std::string_view::npos ? end : end - last_feed - 1;
    error_ = fmt::format("{} at line {} column {}", message, line, column);
    return false;
  }

  // The last non-blank byte before `position`, or 0.
  char previous_byte(std::size_t position) const {
    while (position > 0) {
      char c = text_[--position];
      if (!is_json_blank(c)) return c;
    }
    return 0;
  }

  // The parser's message names its context ("while parsing object key") and
  // the token it met; these give the reader's own wording.
  std::string syntax_message(std::size_t position, std::string_view what) const {
    auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
    // Once the record is complete, whatever else follows gets this one wording, even if it is not
    // a proper token.
    if (root_done_ || has("; expected end of input")) return "trailing characters";
    if (has("missing closing quote")) return "EOF while parsing a string";
    // Has to stand before the test for "escape": the parser's message for a control character says
    // that it must be escaped, and would match there.
    if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (has("surrogate")) return "lone leading surrogate in hex escape";
    if (has("escape")) return "invalid escape";
    if (has("UTF-8")) return "invalid unicode code point";
    if (has("invalid number")) return "invalid number";
    if (has("invalid literal")) return "expected ident";

    const bool at_end = has("unexpected end of input");
    // One byte back leaves out the token just met. In [1,] the parser stops after 4 bytes; the
    // search starts before offset 3 and finds the comma at offset 2, which makes it a trailing
    // comma. At the end of input there is no token to leave out.
    const char before = previous_byte(at_end ? text_.size() : (position > 0 ? position - 1 : 0));
    if (has("parsing object key")) {
      if (at_end) return "EOF while parsing an object";
      return has("unexpected '}'") ? "trailing comma" : "key must be a string";
    }
    if (has("parsing object separator")) return at_end ? "EOF while parsing an object" : "expected `:`";
    // The hyphen after the context keeps this apart from "object key" and "object separator",
    // which are handled above.
    if (has("parsing object -")) return at_end ? "EOF while parsing an object" : "expected `,` or `}`";
    if (has("parsing array -")) return at_end ? "EOF while parsing a list" : "expected `,` or `]`";
    // After an opening bracket the list was still empty; elsewhere a value was due, as after a
    // colon or a comma.
    if (at_end) return before == '[' ? "EOF while parsing a list" : "EOF while parsing a value";
    if (has("unexpected ']'") && before == ',') return "trailing comma";
    return "expected value";
  }

  std::string_view text_;
  Root root_;
  // Updated by the iterators through taken(), and overwritten when an error names its own
  // position.
  std::size_t taken_ = 0;
  std::vector<Frame> frames_;
  // Tells the finished record from one not yet begun, as `frames_` is empty in both cases.
  bool root_done_ = false;
  AppSettings settings_;
  ProofreadingMode mode_;
  std::string error_;
};

// Runs the reader over a whole text; the record then sits in `sax`.
std::expected<void, std::string> read_record_text(std::string_view text, RecordSax& sax) {
  std::size_t start = 0;
  while (start < text.size() && is_json_blank(text[start])) ++start;
  if (start == text.size()) {
    sax.fail_at(start, "EOF while parsing a value");
    return std::unexpected(sax.error());
  }
  if (text[start] != '{' && text[start] != '[') {
    sax.fail_at(start + 1, "expected value");
    return std::unexpected(sax.error());
  }
  // The parser would skip a byte-order mark at the very start; the check
  // above has already refused one, so it never sees one there.
  // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): the iterator pair carries the length
  CountingIterator first{text.data(), text.data(), sax.taken()};
  CountingIterator last{text.data() + text.size(), text.data(), sax.taken()};
  // The two flags demand that nothing but blanks follows the record, and turn off support for
  // comments. A false result means that one of the handlers has set the error.
  if (!Json::sax_parse(first, last, &sax, nlohmann::detail::input_format_t::json, true, false)) {
    return std::unexpected(sax.error());
  }
  return {};
}

// ---------------------------------------------------------------- value reader

template <class J>
Found found_of(const J& value, std::string& text_slot) {
  // Describes a JSON value in the same terms as the text reader, so both share set_member and its
  // messages. `text_slot` belongs to the caller and must live as long as the result.
  Found v;
  switch (value.type()) {
    case nlohmann::json::value_t::null: v.type = Found::Null; break;
    case nlohmann::json::value_t::boolean:
      v.type = Found::Bool;
      v.boolean = value.template get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      v.type = Found::Unsigned;
      v.unsigned_value = value.template get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      auto n = value.template get<std::int64_t>();
      // A value built in code may store 5 as a signed number; it is treated like the unsigned 5
      // that parsed text gives, which leaves Signed for negatives.
      if (n >= 0) {
        v.type = Found::Unsigned;
        v.unsigned_value = static_cast<std::uint64_t>(n);
      } else {
        v.type = Found::Signed;
        v.signed_value = n;
      }
      break;
    }
    case nlohmann::json::value_t::number_float:
      v.type = Found::Float;
      v.float_value = value.template get<double>();
      break;
    case nlohmann::json::value_t::string:
      v.type = Found::String;
      // Copied because the source is const, while set_member moves the text out of the slot.
      text_slot = value.template get_ref<const std::string&>();
      v.text = &text_slot;
      break;
    case nlohmann::json::value_t::array: v.type = Found::Array; break;
    default: v.type = Found::Object; break;
  }
  return v;
}

// Declared ahead because read_settings_member needs it to read the elements of the mode list.
template <class J>
std::expected<ProofreadingMode, std::string> mode_from(const J& value);

// Object members in the byte order of their keys.
template <class J>
std::vector<std::pair<std::string_view, const J*>> sorted_members(const J& object) {
  // The order decides which error is reported when several members are bad, independent of the
  // order of insertion. The entries refer to the object's own keys and values, so it has to
  // outlive them.
  std::vector<std::pair<std::string_view, const J*>> members;
  members.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), &*it);
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return members;
}

template <class J>
Failure read_settings_member(AppSettings& s, std::size_t index, const J& value) {
  std::string text;
  Found v = found_of(value, text);
  // The list is handled here because set_member takes scalars only. A failing element ends the
  // read with the earlier modes already stored; the callers then drop the whole record.
  if (index == kModesIndex) {
    if (v.type != Found::Array) return invalid_type(v, kExpectSequence);
    s.proofreadingModes.clear();
    for (const auto& element : value) {
      auto mode = mode_from(element);
      if (!mode) return mode.error();
      s.proofreadingModes.push_back(std::move(*mode));
    }
    return std::nullopt;
  }
  return set_member(s, index, v);
}

// A container needs no special case: it is described as a sequence or map, and set_member refuses
// it for any row.
template <class J>
Failure read_mode_member(ProofreadingMode& m, std::size_t index, const J& value) {
  std::string text;
  return set_member(m, index, found_of(value, text));
}

std::string invalid_length(std::size_t size) {
  return fmt::format("invalid length {}, expected fewer elements in array", size);
}

// Reads the known members in key order and fills in the rest, like the object frames of the text
// reader. Unknown keys are ignored, and their values are not looked at.
template <class J>
std::expected<AppSettings, std::string> settings_from_object(const J& value) {
  AppSettings s;
  std::uint64_t seen = 0;
  for (const auto& [key, member] : sorted_members(value)) {
    auto index = match_app_settings_key(key);
    if (!index) continue;
    if (auto failure = read_settings_member(s, *index, *member)) return std::unexpected(*failure);
    seen |= std::uint64_t{1} << *index;
  }
  fill_unread(s, seen);
  return s;
}

template <class J>
std::expected<AppSettings, std::string> settings_from_array(const J& value) {
  AppSettings s = default_app_settings();
  // Elements are read before the length is judged, so a bad element among the known rows is
  // reported even when the array is also too long.
  for (std::size_t i = 0; i < std::min(value.size(), kSettingsCount); ++i) {
    if (auto failure = read_settings_member(s, i, value[i])) return std::unexpected(*failure);
  }
  if (value.size() > kSettingsCount) return std::unexpected(invalid_length(value.size()));
  return s;
}

// The same steps as for the settings object, with the gaps filled from the built-in mode.
template <class J>
std::expected<ProofreadingMode, std::string> mode_from_object(const J& value) {
  ProofreadingMode m;
  std::uint64_t seen = 0;
  for (const auto& [key, member] : sorted_members(value)) {
    auto index = match_proofreading_mode_key(key);
    if (!index) continue;
    if (auto failure = read_mode_member(m, *index, *member)) return std::unexpected(*failure);
    seen |= std::uint64_t{1} << *index;
  }
  fill_unread(m, seen);
  return m;
}

// Starts from the built-in mode, so an array shorter than the table is accepted and leaves the
// remaining members as they are there.
template <class J>
std::expected<ProofreadingMode, std::string> mode_from_array(const J& value) {
  ProofreadingMode m = builtin_proofreading_mode();
  for (std::size_t i = 0; i < std::min(value.size(), kModeCount); ++i) {
    if (auto failure = read_mode_member(m, i, value[i])) return std::unexpected(*failure);
  }
  if (value.size() > kModeCount) return std::unexpected(invalid_length(value.size()));
  return m;
}

// Accepts both forms of a mode; anything else is a type error that describes the value found.
template <class J>
std::expected<ProofreadingMode, std::string> mode_from(const J& value) {
  if (value.is_object()) return mode_from_object(value);
  if (value.is_array()) return mode_from_array(value);
  std::string text;
  return std::unexpected(invalid_type(found_of(value, text), kExpectMode));
}

template <class J>
std::expected<AppSettings, std::string> settings_from(const J& value) {
  if (value.is_object()) return settings_from_object(value);
  if (value.is_array()) return settings_from_array(value);
  std::string text;
  return std::unexpected(invalid_type(found_of(value, text), kExpectSettings));
}

}  // namespace

// ---------------------------------------------------------------- public: writing

nlohmann::ordered_json proofreading_mode_to_json(const ProofreadingMode& mode) {
  Json j = Json::object();
// The ordered JSON type keeps insertion order, so the members are written in the order of the
// field list.
#define ORVANE_WRITE(field) j[#field] = mode.field;
  ORVANE_PROOFREADING_MODE_FIELDS(ORVANE_WRITE)
#undef ORVANE_WRITE
  return j;
}

nlohmann::ordered_json settings_to_json(const AppSettings& settings) {
  Json j = Json::object();
  for (const auto& field : kSettingsFields) {
    // The reference is good for this round only: adding the next key may move the stored members.
    Json& slot = j[std::string(field.key)];
    std::visit(
        [&](auto member) {
          const auto& value = settings.*member;
          using M = std::remove_cvref_t<decltype(value)>;
          if constexpr (std::is_same_v<M, std::optional<std::string>>) {
            // An empty optional is written as null and not left out, because a missing key would
            // come back as the default when read.
            slot = value ? Json(*value) : Json(nullptr);
          } else if constexpr (std::is_same_v<M, std::uint8_t>) {
            slot = static_cast<std::uint64_t>(value);
          } else if constexpr (std::is_same_v<M, std::vector<ProofreadingMode>>) {
            // Set before the loop so that an empty list is written as []. The slot starts as null,
            // which the readers refuse for this member.
            slot = Json::array();
            for (const auto& mode : value) slot.push_back(proofreading_mode_to_json(mode));
          } else {
            slot = value;
          }
        },
        field.member);
  }
  return j;
}

// A record built by our own code may hold bytes that are not UTF-8; the
// writers cannot fail, so such bytes become U+FFFD rather than an exception.
std::string serialize_app_settings(const AppSettings& settings) {
  return settings_to_json(settings).dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string serialize_app_settings_pretty(const AppSettings& settings) {
  return settings_to_json(settings).dump(2, ' ', false, Json::error_handler_t::replace);
}
std::string serialize_proofreading_mode(const ProofreadingMode& mode) {
  return proofreading_mode_to_json(mode).dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string serialize_proofreading_mode_pretty(const ProofreadingMode& mode) {
  return proofreading_mode_to_json(mode).dump(2, ' ', false, Json::error_handler_t::replace);
}

// ---------------------------------------------------------------- public: reading

std::expected<AppSettings, std::string> parse_app_settings_text(std::string_view text) {
  RecordSax sax(text, RecordSax::Root::Settings);
  if (auto read = read_record_text(text, sax); !read) return std::unexpected(read.error());
  // Moved out of the local reader, and only after success, so a partly filled record does not
  // reach the caller.
  return std::move(sax.settings());
}

std::expected<ProofreadingMode, std::string> parse_proofreading_mode_text(std::string_view text) {
  // With this root the record is built in the reader's own mode, and the settings record stays
  // unused.
  RecordSax sax(text, RecordSax::Root::Mode);
  if (auto read = read_record_text(text, sax); !read) return std::unexpected(read.error());
  return std::move(sax.mode());
}

// Errors from this path carry no line or column, since there is no text to point into.
std::expected<AppSettings, std::string> settings_from_value(const nlohmann::ordered_json& value) {
  return settings_from(value);
}
std::expected<ProofreadingMode, std::string> mode_from_value(const nlohmann::ordered_json& value) {
  return mode_from(value);
}

// An exact, case-sensitive search. The index fits the table, the `seen` mask and the array form
// alike; nullopt marks an unknown key, which the readers skip.
std::optional<std::size_t> match_app_settings_key(std::string_view key) {
  for (std::size_t i = 0; i < kSettingsCount; ++i) {
    if (kSettingsFields[i].key == key) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> match_proofreading_mode_key(std::string_view key) {
  for (std::size_t i = 0; i < kModeCount; ++i) {
    if (kModeFields[i].key == key) return i;
  }
  return std::nullopt;
}

// The same words the type errors use, for callers that put together messages of their own.
std::string_view expecting_app_settings() { return kExpectSettings; }
std::string_view expecting_proofreading_mode() { return kExpectMode; }

}  // namespace orvane
