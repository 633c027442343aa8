/*
 * Checks the settings JSON code in both directions: writers turn a record into indented or compact
 * text, and two readers take it back, one from text and one from an already parsed JSON value.
 * Writer tests pin exact bytes and escapes, then seeded random records go out and back through
 * both readers. The tables after that fix what is accepted and the wording of refusals. The
 * readers differ in which fault they report: the text reader takes the first in text order and
 * adds its position, while the value reader goes by key order and has no position to give.
 */
#include "config/settings_json.h"

#include <gtest/gtest.h>

#include <random>

#include "support/temp_dir.h"

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;

// Success gets a text of its own, so one column of expected messages can hold accepted and refused
// inputs alike. A record returned where a refusal was due then shows up as an ordinary string
// mismatch.
std::string message_of(const std::expected<AppSettings, std::string>& read) {
  return read ? std::string("<success>") : read.error();
}

// The message without the position a text read appends.
std::string without_position(std::string message) {
  // Searches from the end, so only the last occurrence is cut and quoted input containing the same
  // words stays in the message. A message without a position, `<success>` included, comes back
  // unchanged.
  auto at = message.rfind(" at line ");
  if (at != std::string::npos) message.resize(at);
  return message;
}

// The default record as a positional array of its well-typed values.
Json default_array() {
  // Json is the ordered variant, so iterating the object yields values in the order they were
  // inserted, and that order gives each value its position. With a key-sorted JSON type the values
  // would land in the wrong members.
  Json array = Json::array();
  const Json object = settings_to_json(default_app_settings());
  for (const auto& value : object) array.push_back(value);
  return array;
}

// The whole text is compared with a stored file, so a change of member order, default value or
// indentation fails here. The two shape checks state separately that the indent is two spaces,
// that shortcut comes first and that no newline follows the closing brace.
TEST(SettingsJson, IndentedDefaultsMatchGolden) {
  auto golden = testing::read_file(std::filesystem::path(ORVANE_CONFIG_GOLDEN_DIR) / "default_settings.json");
  auto text = serialize_app_settings_pretty(default_app_settings());
  EXPECT_EQ(text, golden);
  EXPECT_TRUE(text.starts_with("{\n  \"shortcut\": "));
  EXPECT_TRUE(text.ends_with("\n}"));
}

TEST(SettingsJson, CompactHasNoBlanksOutsideStrings) {
  auto s = default_app_settings();
  // Emptying the list shows its compact form `[]`, and `a b` puts one permitted blank inside a
  // string for the scan below. The unset neighbour is written as null rather than left out.
  s.proofreadingModes.clear();
  s.soundEffectsCustomStart = "a b";
  auto text = serialize_app_settings(s);
  EXPECT_NE(text.find("\"proofreadingModes\":[]"), std::string::npos);
  EXPECT_NE(text.find("\"soundEffectsCustomStart\":\"a b\",\"soundEffectsCustomStop\":null"), std::string::npos);
  // Gathers what stands between strings: punctuation, numbers and literals. Quotes are not
  // gathered, they only flip in_string.
  std::string outside;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (in_string && text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == '"') in_string = !in_string;
    else if (!in_string) outside += text[i];
  }
  EXPECT_EQ(outside.find_first_of(" \n\r\t"), std::string::npos);
  // A multi-line prompt stays on one line of the indented file.
  auto pretty = serialize_app_settings_pretty(default_app_settings());
  // The four bracket lines are the opening brace, the two braces of the single default mode and
  // the bracket closing the list. The bracket opening the list shares its member's line, and the
  // final brace has no newline after it.
  EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n'), 65);  // 47 members, 14 mode members, 4 bracket lines
}

TEST(SettingsJson, WriterEscapes) {
  auto s = default_app_settings();
  s.shortcut = std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f", 14) + "日本";
  auto text = serialize_app_settings(s);
  EXPECT_NE(text.find(R"("shortcut":"q\"b\\s/\b\t\n\f\r\u0001\u001f)"
                      "\x7f"
                      "日本\""),
            std::string::npos);
}

// ------------------------------------------------------------ round trips

std::string random_text(std::mt19937& rng) {
  // Picked to strain escaping and UTF-8: quotes, backslashes, control characters, brackets and
  // characters of two, three and four bytes. The zero byte needs the length constructor, because
  // the literal "\0" would convert to an empty string.
  static const std::vector<std::string> pieces = {"a",      "Z",      " ",          "\"",         "\\",
                                                  "/",      "\n",     "\r",         "\t",         std::string(1, '\0'),
                                                  "\x01",   "\x1f",   "\x7f",       "日本語",     "テキスト",
                                                  "\u3000", "\u2028", "\U0001F600", "\U00020000", "{}",
                                                  "[",      "+",      "é"};
  // Counts pieces, not bytes. Zero is in range, so empty strings turn up as well.
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string out;
  for (int n = length(rng); n > 0; --n) out += pieces[pick(rng)];
  return out;
}

// One overload per member type; the field macros call it with each listed member and the type
// picks the generator. The parameters are non-const references, so a member of a type without an
// overload fails to compile instead of being converted to a temporary and left unfilled.
struct Randomizer {
  // Held by reference so that draws advance the caller's generator. With a copy, successive
  // records would start from the same state and come out alike.
  std::mt19937& rng;
  std::bernoulli_distribution coin{};
  void operator()(std::string& out) { out = random_text(rng); }
  void operator()(bool& out) { out = coin(rng); }
  // Covers 0 to 255, the full range of the type, not just 0 to 100.
  void operator()(std::uint8_t& out) { out = static_cast<std::uint8_t>(rng() % 256); }
  void operator()(std::optional<std::string>& out) {
    // About half the values stay unset, and the others may be empty strings, so the round trip has
    // to keep null and "" apart.
    if (coin(rng)) out = random_text(rng);
    else out.reset();
  }
  void operator()(ProofreadingMode& m) {
// Turns each entry of the field list into one call on this same object, so a member added to the
// list is filled without a change here. The name is undefined afterwards because random_record
// defines it again with another body.
#define ORVANE_RANDOM(field) (*this)(m.field);
    ORVANE_PROOFREADING_MODE_FIELDS(ORVANE_RANDOM)
#undef ORVANE_RANDOM
  }
  void operator()(std::vector<ProofreadingMode>& out) {
    // Gives 0 to 3 modes, so the empty list is among the cases.
    out.resize(rng() % 4);
    for (auto& m : out) (*this)(m);
  }
};

AppSettings random_record(std::mt19937& rng) {
  AppSettings s;
  Randomizer randomize{rng};
// The same scheme for the outer record, except that the calls go to the local object. The list of
// modes leads from here into the vector overload and on to the mode overload.
#define ORVANE_RANDOM(field) randomize(s.field);
  ORVANE_APP_SETTINGS_FIELDS(ORVANE_RANDOM)
#undef ORVANE_RANDOM
  return s;
}

TEST(SettingsJson, RandomRecordsRoundTripThroughBothForms) {
  // The fixed seed repeats the sequence from run to run, so a failing record comes up again.
  std::mt19937 rng(20261216);
  for (int i = 0; i < 300; ++i) {
    auto record = random_record(rng);
    auto pretty = serialize_app_settings_pretty(record);
    auto compact = serialize_app_settings(record);

    auto from_pretty = parse_app_settings_text(pretty);
    ASSERT_TRUE(from_pretty) << from_pretty.error();
    EXPECT_EQ(*from_pretty, record);

    auto from_compact_text = parse_app_settings_text(compact);
    ASSERT_TRUE(from_compact_text) << from_compact_text.error();
    EXPECT_EQ(*from_compact_text, record);

    // The third path parses the compact text into a JSON value first, so the value reader has to
    // reach the same record as the text reader.
    auto from_value = settings_from_value(Json::parse(compact));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, record);

    // front() needs a non-empty list. Comparing each result directly with the mode covers failure
    // too, as an expected holding an error never equals a value.
    if (!record.proofreadingModes.empty()) {
      const auto& m = record.proofreadingModes.front();
      EXPECT_EQ(parse_proofreading_mode_text(serialize_proofreading_mode_pretty(m)), m);
      EXPECT_EQ(mode_from_value(Json::parse(serialize_proofreading_mode(m))), m);
    }
  }
}

// ------------------------------------------------------------ text reader: what it accepts

TEST(SettingsJsonText, MissingMembersComeFromTheDefaults) {
  auto defaults = default_app_settings();
  EXPECT_EQ(parse_app_settings_text("{}"), defaults);
  // An empty array works like an empty object: no position is given, so no default is overridden.
  // Blanks on both sides are skipped, carriage return included.
  EXPECT_EQ(parse_app_settings_text(" \r\n\t[]\n "), defaults);

  // Elements fill members by position. The tenth, `model`, lands in transcriptionModel, and the
  // members after it keep their defaults.
  auto ten = parse_app_settings_text(R"(["a","b","hold","hold","uia",true,false,"mic","soniox","model"])");
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->shortcut, "a");
  EXPECT_EQ(ten->transcriptionModel, "model");
  EXPECT_TRUE(ten->pasteAutoPasteOnFocus);
  EXPECT_EQ(ten->transcriptionLanguage, defaults.transcriptionLanguage);
  EXPECT_EQ(ten->proofreadingModes, defaults.proofreadingModes);

  auto all = default_array();
  // Changing element 0 of a full-length array shows that the array is really read, since unchanged
  // defaults would look the same either way.
  all[0] = "X+Y";
  EXPECT_EQ(parse_app_settings_text(all.dump())->shortcut, "X+Y");
}

TEST(SettingsJsonText, MemberRules) {
  // Reports a refusal together with its input, then falls back to an empty record so that the
  // remaining checks run without dereferencing an error.
  auto read = [](std::string_view text) {
    auto r = parse_app_settings_text(text);
    EXPECT_TRUE(r) << text << ": " << message_of(r);
    return r.value_or(AppSettings{});
  };
  // The bound is that of an 8-bit number: 101 and 255 are accepted, while RefusalTable has 256 and
  // -1 refused.
  EXPECT_EQ(read(R"({"soundEffectsVolume":0})").soundEffectsVolume, 0);
  EXPECT_EQ(read(R"({"soundEffectsVolume":255})").soundEffectsVolume, 255);
  EXPECT_EQ(read(R"({"soundEffectsVolume":101})").soundEffectsVolume, 101);
  // null leaves the option unset, whereas the empty string sets it to an empty string.
  EXPECT_FALSE(read(R"({"soundEffectsCustomStart":null})").soundEffectsCustomStart);
  EXPECT_EQ(read(R"({"soundEffectsCustomStart":""})").soundEffectsCustomStart, std::optional<std::string>(""));
  EXPECT_TRUE(read(R"({"proofreadingModes":[]})").proofreadingModes.empty());
  // Letter case matters: an unknown key, skipped.
  EXPECT_EQ(read(R"({"Shortcut":"x","SHORTCUT":"y"})").shortcut, "Control+Shift+M");
  // Escapes in a key spell the key.
  EXPECT_EQ(read(R"({"\u0073hortcut":"x"})").shortcut, "x");
  // An unknown key may repeat and hold anything well-formed, however nested.
  auto nested = read(R"({"junk":[{"a":[1,{"b":null}]},"s"],"junk":{"shortcut":"no"},"shortcut":"yes"})");
  EXPECT_EQ(nested.shortcut, "yes");
  auto spaced = read(" {\n \"shortcut\" :\t\"k\" ,\r\n \"autostart\" : true\n } \n");
  EXPECT_EQ(spaced.shortcut, "k");
  EXPECT_TRUE(spaced.autostart);
}

TEST(SettingsJsonText, ModesByKeyAndByPosition) {
  auto builtin = builtin_proofreading_mode();
  // Wraps the list in a settings object, so the modes are read as nested members and not through
  // the single-mode reader.
  auto modes = [](std::string_view list) {
    auto r = parse_app_settings_text(std::string(R"({"proofreadingModes":)") + std::string(list) + "}");
    EXPECT_TRUE(r) << message_of(r);
    return r ? r->proofreadingModes : std::vector<ProofreadingMode>{};
  };
  // A mode that gives no members equals the built-in one in both notations.
  EXPECT_EQ(modes("[{}]"), std::vector{builtin});
  EXPECT_EQ(modes("[[]]"), std::vector{builtin});
  auto named = builtin;
  named.name = "x";
  EXPECT_EQ(modes(R"([{"name":"x"}])"), std::vector{named});
  // The notations may be mixed within one list. In the second mode `b` is position 0, the id, and
  // `B` is position 1, the name.
  EXPECT_EQ(modes(R"([{"id":"a"},["b","B"]])").at(1).name, "B");
  auto full = proofreading_mode_to_json(builtin);
  Json array = Json::array();
  for (const auto& value : full) array.push_back(value);
  array[0] = "fourteen";
  EXPECT_EQ(modes("[" + array.dump() + "]").at(0).id, "fourteen");
  EXPECT_EQ(parse_proofreading_mode_text(array.dump())->id, "fourteen");
  // A fifteenth element is one past the last member. The reader expects the closing bracket there
  // and reports what it finds instead.
  array.push_back("extra");
  EXPECT_EQ(without_position(parse_proofreading_mode_text(array.dump()).error()), "trailing characters");
}

// ------------------------------------------------------------ text reader: what it refuses

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(SettingsJsonText, RefusalTable) {
  auto forty_seven = default_array().dump();
  auto forty_eight = default_array();
  forty_eight.push_back(true);
  // Puts `,]` in place of the closing bracket. After the 47th member, a comma followed by the
  // bracket is a `trailing comma`, while one followed by another value, as in forty_eight, gives
  // `trailing characters`.
  auto trailing_comma = forty_seven.substr(0, forty_seven.size() - 1) + ",]";

  struct Case {
    std::string text;
    std::string message;
  };
  // Messages must match to the letter. Numbers are quoted by the value read, not by their
  // spelling: `1e2` appears as `100.0`, and a 23-digit integer, too large for 64 bits, as floating
  // point. Unknown keys are skipped but still checked: `[1 2]` is refused there, and 127 nested
  // arrays pass where 128 do not.
  const Case cases[] = {
      {R"({"shortcut":"a","shortcut":"a"})", "duplicate field `shortcut`"},
      {R"({"shortcut":"a","\u0073hortcut":"b"})", "duplicate field `shortcut`"},
      {R"({"soundEffectsCustomStart":null,"soundEffectsCustomStart":"x"})",
       "duplicate field `soundEffectsCustomStart`"},
      // Refused before the colon: the rest need not even be well-formed.
      {R"({"autostart":true,"autostart")", "duplicate field `autostart`"},
      {R"({"proofreadingModes":[{"id":"a","id":"a"}]})", "duplicate field `id`"},
      {"\xEF\xBB\xBF{}", "expected value"},
      {"", "EOF while parsing a value"},
      {" \n\t ", "EOF while parsing a value"},
      {"\"text\"", "expected value"},
      {"{} x", "trailing characters"},
      {"{}{}", "trailing characters"},
      {"[] 1", "trailing characters"},
      {forty_eight.dump(), "trailing characters"},
      {trailing_comma, "trailing comma"},
      {R"({"junk":)" + nested_arrays(127) + "}", "<success>"},
      {R"({"junk":)" + nested_arrays(128) + "}", "recursion limit exceeded"},
      {R"({"shortcut" "a"})", "expected `:`"},
      {R"({"shortcut":"a",})", "trailing comma"},
      {R"({"shortcut":"a" "b":1})", "expected `,` or `}`"},
      {R"({1:2})", "key must be a string"},
      {R"({"shortcut":"a")", "EOF while parsing an object"},
      {R"({"shortcut":)", "EOF while parsing a value"},
      {"[", "EOF while parsing a list"},
      {R"(["a",)", "EOF while parsing a value"},
      {R"({"junk":[1,})", "expected value"},
      {R"({"autostart":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"autostart":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"autostart":null})", "invalid type: null, expected a boolean"},
      {R"({"shortcut":null})", "invalid type: null, expected a string"},
      {R"({"shortcut":5})", "invalid type: integer `5`, expected a string"},
      {R"({"shortcut":-2.5})", "invalid type: floating point `-2.5`, expected a string"},
      {R"({"shortcut":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"shortcut":[]})", "invalid type: sequence, expected a string"},
      {R"({"shortcut":{}})", "invalid type: map, expected a string"},
      {R"({"soundEffectsVolume":256})", "invalid value: integer `256`, expected u8"},
      {R"({"soundEffectsVolume":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"soundEffectsVolume":100.0})", "invalid type: floating point `100.0`, expected u8"},
      {R"({"soundEffectsVolume":1e2})", "invalid type: floating point `100.0`, expected u8"},
      {R"({"soundEffectsVolume":-0})", "invalid type: floating point `-0.0`, expected u8"},
      {R"({"soundEffectsVolume":12345678901234567890123})",
       "invalid type: floating point `12345678901234568000000.0`, expected u8"},
      {R"({"shortcut":0.001})", "invalid type: floating point `0.001`, expected a string"},
      {R"({"shortcut":1.25e-7})", "invalid type: floating point `0.000000125`, expected a string"},
      {R"({"soundEffectsVolume":"100"})", R"(invalid type: string "100", expected u8)"},
      {R"({"soundEffectsCustomStop":7})", "invalid type: integer `7`, expected a string"},
      {R"({"proofreadingModes":null})", "invalid type: null, expected a sequence"},
      {R"({"proofreadingModes":{}})", "invalid type: map, expected a sequence"},
      {R"({"proofreadingModes":["x"]})", R"(invalid type: string "x", expected struct ProofreadingMode)"},
      {R"({"proofreadingModes":[{"useForPaste":"no"}]})", R"(invalid type: string "no", expected a boolean)"},
      {R"({"autostart":"a\"b\n\u0001日"})", R"(invalid type: string "a\"b\n\u{1}日", expected a boolean)"},
      // In text, the first fault in text order wins.
      {R"({"shortcut":5,"autostart":5})", "invalid type: integer `5`, expected a string"},
      {R"({"autostart":5,"shortcut":5})", "invalid type: integer `5`, expected a boolean"},
      {R"({"junk":[1 2],"shortcut":"a"})", "expected `,` or `]`"},
      {R"({"shortcut":"a)", "EOF while parsing a string"},
  };
  for (const auto& c : cases) {
    auto read = parse_app_settings_text(c.text);
    EXPECT_EQ(without_position(message_of(read)), c.message) << c.text.substr(0, 200);
    if (!read) {
      // The comparison above strips the position, so a refusal lacking one would go unnoticed
      // without this check.
      EXPECT_NE(read.error().find(" at line "), std::string::npos);
    }
  }
}

TEST(SettingsJsonText, MessagesNameTheLine) {
  auto read = parse_app_settings_text("{\n  \"shortcut\": \"a\",\n  \"shortcut\": \"b\"\n}");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("duplicate field `shortcut` at line 3 column ")) << read.error();
}

// ------------------------------------------------------------ value reader

TEST(SettingsJsonValue, Table) {
  auto fifty = default_array();
  while (fifty.size() < 50) fifty.push_back("x");
  // Index 2 holds a string member, so this array is wrong in kind as well as three elements too
  // long.
  fifty[2] = 5;
  auto forty_eight = default_array();
  forty_eight.push_back(true);
  auto long_mode = Json::array();
  // One element too long, with nulls from index 4 on. Index 4 is a boolean member, so its kind is
  // reported and the length never comes up.
  for (int i = 0; i < 15; ++i) long_mode.push_back(i < 4 ? Json("t") : Json(nullptr));
  // Fourteen well-typed values and one extra, leaving only the length at fault.
  auto fifteen = Json::array(
      {"id", "n", "p", "", false, "openrouter", "m", "u", "c", "{}", "none", false, false, "paste", "extra"});

  struct Case {
    Json value;
    std::string message;
  };
  // Json keeps insertion order, so the row that writes shortcut ahead of autostart shows that the
  // reader orders the keys itself instead of following the value.
  const Case cases[] = {
      {Json("text"), R"(invalid type: string "text", expected struct AppSettings)"},
      {Json(3), "invalid type: integer `3`, expected struct AppSettings"},
      {Json(true), "invalid type: boolean `true`, expected struct AppSettings"},
      {Json(nullptr), "invalid type: null, expected struct AppSettings"},
      {Json(1.5), "invalid type: floating point `1.5`, expected struct AppSettings"},
      {forty_eight, "invalid length 48, expected fewer elements in array"},
      // Element kinds are checked before the length.
      {fifty, "invalid type: integer `5`, expected a string"},
      // Members are taken in the byte order of their keys: autostart before shortcut.
      {Json{{"shortcut", 5}, {"autostart", 5}}, "invalid type: integer `5`, expected a boolean"},
      {Json{{"soundEffectsVolume", 256}}, "invalid value: integer `256`, expected u8"},
      {Json{{"soundEffectsVolume", -1}}, "invalid value: integer `-1`, expected u8"},
      {Json{{"soundEffectsVolume", 100.0}}, "invalid type: floating point `100.0`, expected u8"},
      {Json{{"proofreadingModes", Json::array({Json("x")})}},
       R"(invalid type: string "x", expected struct ProofreadingMode)"},
      {Json{{"proofreadingModes", Json::array({fifteen})}}, "invalid length 15, expected fewer elements in array"},
      {Json{{"proofreadingModes", Json::array({long_mode})}}, "invalid type: null, expected a boolean"},
      {Json{{"Shortcut", 5}}, "<success>"},
      {Json::object(), "<success>"},
      {Json::array(), "<success>"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(settings_from_value(c.value)), c.message) << c.value.dump();

  EXPECT_EQ(settings_from_value(Json::object()), default_app_settings());
  // 255u is stored as an unsigned number, while the int literals in the table are stored as signed
  // ones. The reader has to take both.
  EXPECT_EQ(settings_from_value(Json{{"soundEffectsVolume", 255u}})->soundEffectsVolume, 255);
  EXPECT_EQ(mode_from_value(Json::object()), builtin_proofreading_mode());
  EXPECT_EQ(expecting_app_settings(), "struct AppSettings");
  EXPECT_EQ(expecting_proofreading_mode(), "struct ProofreadingMode");
}

// A match yields the member's zero-based place in the field order: 46 is the last of 47 settings,
// 13 the last of 14 mode members. Different letter case, a trailing blank or an extra letter gives
// no index.
TEST(SettingsJson, KeyMatchers) {
  EXPECT_EQ(match_app_settings_key("shortcut"), 0u);
  EXPECT_EQ(match_app_settings_key("historyEnabled"), 46u);
  EXPECT_EQ(match_app_settings_key("proofreadingModes"), 25u);
  EXPECT_FALSE(match_app_settings_key("Shortcut"));
  EXPECT_FALSE(match_app_settings_key("shortcut "));
  EXPECT_EQ(match_proofreading_mode_key("outputMode"), 13u);
  EXPECT_FALSE(match_proofreading_mode_key("shortcutx"));
}

}  // namespace
}  // namespace orvane
