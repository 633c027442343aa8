/*
 * Checks which message validate_settings returns for faulty application settings, and that
 * acceptable ones pass. A table row edits a fresh copy of the defaults, which are valid as they
 * are, and names the text it expects; the loop below runs the validator and compares. Since the
 * validator reports its first failing rule, some rows plant several faults to pin the rule order.
 * A second table covers extra HTTP headers, and the last test probes the colour check directly.
 */
#include "config/settings_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <fmt/format.h>

namespace orvane {
namespace {

// Each rule's message, keyed by its rule number.
const std::map<std::string, std::string> kRuleText = {
    {"1", "ショートカットを指定してください。"},
    {"2", "Obsidian用ショートカットは最大4キーまでです。"},
    {"3", "貼り付け用ショートカットを指定してください。"},
    {"4", "貼り付け用ショートカットは最大4キーまでです。"},
    {"5", "Obsidian用と貼り付け用のショートカットは別のキーにしてください。"},
    {"6", "Obsidian用ショートカットには通常のキーを1つ追加してください。"},
    {"7", "録音方式が正しくありません。"},
    {"8", "貼り付け用の録音方式が正しくありません。"},
    {"9", "貼り付け方式が正しくありません。"},
    {"10", "文字起こしProviderが正しくありません。"},
    {"11a", "whisper.cppモデルの選択が正しくありません。"},
    {"11b", "カスタムwhisper.cppモデルファイルを指定してください。"},
    {"12", "Sonioxの接続方式が正しくありません。"},
    {"13", "Sonioxの<end>処理が正しくありません。"},
    {"14", "追記形式が正しくありません。"},
    {"15", "サウンド効果の音量は0〜100の範囲で指定してください。"},
    {"16", "テキスト補正モードを1つ以上登録してください。"},
    {"17", "既定のテキスト補正モードが見つかりません。"},
    {"18", "貼り付け用の既定テキスト補正モードが見つかりません。"},
    {"20", "アクセントカラーが正しくありません。"},
    {"21", "カスタムアクセントカラーを指定してください。"},
    {"22", "カスタムアクセントカラーは6桁の16進数で指定してください。"},
    {"23", "テキスト補正指示を入力してください。"},
    {"24", "テキスト補正の思考強度が正しくありません。"},
    {"25", "貼り付け用テキスト補正Providerが正しくありません。"},
    {"26", "貼り付け用のテキスト補正指示を入力してください。"},
    {"27", "貼り付け用テキスト補正の思考強度が正しくありません。"},
    {"19.1", "テキスト補正モードのIDが重複または空欄です。"},
    {"19.2", "テキスト補正モード名を入力してください。"},
    {"19.3", "テキスト補正モード「{}」の指示文を入力してください。"},
    {"19.4", "テキスト補正モード「{}」のショートカットは最大4キーまでです。"},
    {"19.5", "テキスト補正モード「{}」には通常のキーを追加してください。"},
    {"19.6", "テキスト補正モード「{}」のショートカットが既存キーと重複しています。"},
    {"19.7", "テキスト補正モード「{}」のProviderが正しくありません。"},
    {"19.8", "テキスト補正モード「{}」の思考強度が正しくありません。"},
    {"19.9", "テキスト補正モード「{}」の出力方法が正しくありません。"},
    {"19.10", "テキスト補正モード「{}」のBase URLを入力してください。"},
};

// Builds the expected text. The pattern is looked up at run time, so fmt::runtime is needed where
// fmt wants a compile-time format string. Texts without {} ignore the mode name; an unknown number
// throws from at() instead of adding an empty entry.
std::string rule(const std::string& number, std::string_view mode_name = {}) {
  return fmt::format(fmt::runtime(kRuleText.at(number)), mode_name);
}

// Marks a passing row in the expected column. It must differ from the rule texts, or a failure
// could be taken for success.
const std::string kOk = "<valid>";

// Copies the built-in mode and changes just its id and name, so a row that pushes one brings in no
// fault beyond those it sets itself.
ProofreadingMode mode(std::string id, std::string name = "モード") {
  auto m = builtin_proofreading_mode();
  m.id = std::move(id);
  m.name = std::move(name);
  return m;
}

struct Case {
  const char* what;
  std::function<void(AppSettings&)> change;
  std::string expected;
};

// Shortcut comparison trims the ends but keeps case and part order: the padded "Control+Shift+M"
// clashes with the review shortcut, while "control+shift+m" and "Shift+Control+M" do not. "+ + +"
// passes because it is not blank, yet splits into no parts, so it is neither too long nor
// modifier-only.
TEST(SettingsValidation, FirstFailingRuleWins) {
  const Case cases[] = {
      {"defaults", [](AppSettings&) {}, kOk},
      {"blank review shortcut hides every later fault",
       [](AppSettings& s) {
         // An ideographic space and a tab count as blank too. The edits below would break rules 3,
         // 7, 16 and 20 by themselves, so getting rule 1 shows it is checked ahead of them.
         s.shortcut = " \u3000\t";
         s.pasteShortcut = "";
         s.inputMode = "x";
         s.proofreadingModes.clear();
         s.accentColor = "x";
       },
       rule("1")},
      {"five parts",
       [](AppSettings& s) {
         s.shortcut = "A+B+C+D+E";
         s.pasteShortcut = "";
       },
       rule("2")},
      {"four parts", [](AppSettings& s) { s.shortcut = "Ctrl+Alt+Shift+M"; }, kOk},
      {"only plus signs", [](AppSettings& s) { s.shortcut = "+ + +"; }, kOk},
      {"blank paste", [](AppSettings& s) { s.pasteShortcut = "\u00A0"; }, rule("3")},
      {"paste five parts", [](AppSettings& s) { s.pasteShortcut = "a+b+c+d+e"; }, rule("4")},
      {"paste equals review after trimming", [](AppSettings& s) { s.pasteShortcut = " Control+Shift+M\u3000"; },
       rule("5")},
      {"paste differs in case", [](AppSettings& s) { s.pasteShortcut = "control+shift+m"; }, kOk},
      {"paste differs in order", [](AppSettings& s) { s.pasteShortcut = "Shift+Control+M"; }, kOk},
      {"review modifier-only", [](AppSettings& s) { s.shortcut = "Ctrl+Shift"; }, rule("6")},
      {"paste modifier-only is fine", [](AppSettings& s) { s.pasteShortcut = "Shift+Alt"; }, kOk},
      {"input mode", [](AppSettings& s) { s.inputMode = "Hold"; }, rule("7")},
      {"paste input mode", [](AppSettings& s) { s.pasteInputMode = "hold "; }, rule("8")},
      {"delivery mode", [](AppSettings& s) { s.pasteDeliveryMode = "UIA"; }, rule("9")},
      {"transcription provider", [](AppSettings& s) { s.transcriptionProvider = "whisper"; }, rule("10")},
      {"other provider ignores the model", [](AppSettings& s) { s.whisperModel = "nonsense"; }, kOk},
      {"whisper.cpp unknown model",
       [](AppSettings& s) {
         // The model is checked for this provider; under the default one, the row above accepts
         // "nonsense".
         s.transcriptionProvider = "whisper.cpp";
         s.whisperModel = "TINY";
       },
       rule("11a")},
      {"whisper.cpp catalogue model",
       [](AppSettings& s) {
         s.transcriptionProvider = "whisper.cpp";
         s.whisperModel = "large-v3-turbo";
       },
       kOk},
      {"whisper.cpp custom without file",
       [](AppSettings& s) {
         s.transcriptionProvider = "whisper.cpp";
         s.whisperModel = "custom";
         s.whisperCppModel = " ";
       },
       rule("11b")},
      {"whisper.cpp custom with file",
       [](AppSettings& s) {
         s.transcriptionProvider = "whisper.cpp";
         s.whisperModel = "custom";
         s.whisperCppModel = "/m.bin";
       },
       kOk},
      {"soniox mode", [](AppSettings& s) { s.sonioxMode = "live"; }, rule("12")},
      {"end marker", [](AppSettings& s) { s.sonioxEndMarker = ""; }, rule("13")},
      {"note format", [](AppSettings& s) { s.noteFormat = "list"; }, rule("14")},
      {"volume 100", [](AppSettings& s) { s.soundEffectsVolume = 100; }, kOk},
      {"volume 101", [](AppSettings& s) { s.soundEffectsVolume = 101; }, rule("15")},
      {"no modes", [](AppSettings& s) { s.proofreadingModes.clear(); }, rule("16")},
      {"empty mode references",
       [](AppSettings& s) {
         // An empty reference passes, whereas a filled one must match a mode's id exactly: "
         // ondavio" and "Ondavio" fail below.
         s.defaultProofreadingMode = "";
         s.pasteProofreadingMode = "";
       },
       kOk},
      {"missing default mode", [](AppSettings& s) { s.defaultProofreadingMode = "nope"; }, rule("17")},
      {"default mode id is not trimmed", [](AppSettings& s) { s.defaultProofreadingMode = " ondavio"; }, rule("17")},
      {"missing paste mode", [](AppSettings& s) { s.pasteProofreadingMode = "Ondavio"; }, rule("18")},
      {"duplicate id", [](AppSettings& s) { s.proofreadingModes.push_back(mode("ondavio", "二つ目")); }, rule("19.1")},
      {"ids differing by a blank", [](AppSettings& s) { s.proofreadingModes.push_back(mode("ondavio ")); }, kOk},
      {"blank id", [](AppSettings& s) { s.proofreadingModes.push_back(mode("\u3000")); }, rule("19.1")},
      {"blank name", [](AppSettings& s) { s.proofreadingModes[0].name = " "; }, rule("19.2")},
      {"blank prompt names the mode as stored",
       [](AppSettings& s) {
         // The blanks must survive into the message: trimming decides whether a name is blank, but
         // the text shows it as stored.
         s.proofreadingModes[0].name = " 名前 ";
         s.proofreadingModes[0].prompt = "\n";
       },
       rule("19.3", " 名前 ")},
      {"mode shortcut five parts", [](AppSettings& s) { s.proofreadingModes[0].shortcut = "a+b+c+d+e"; },
       rule("19.4", "Ondavio標準")},
      {"mode shortcut modifier-only", [](AppSettings& s) { s.proofreadingModes[0].shortcut = "Ctrl+Alt"; },
       rule("19.5", "Ondavio標準")},
      {"mode shortcut equals paste",
       [](AppSettings& s) {
         // Moved away from the review shortcut so that the clash can be with paste alone. The
         // padding on the mode's copy is trimmed before the comparison.
         s.pasteShortcut = "Ctrl+P";
         s.proofreadingModes[0].shortcut = " Ctrl+P\u3000";
       },
       rule("19.6", "Ondavio標準")},
      {"mode shortcut equals review", [](AppSettings& s) { s.proofreadingModes[0].shortcut = "Control+Shift+M"; },
       rule("19.6", "Ondavio標準")},
      {"two modes share a shortcut",
       [](AppSettings& s) {
         s.proofreadingModes[0].shortcut = "Ctrl+1";
         // Must come before index 1 is used. The row passes because 19.6 compares a mode with the
         // review and paste shortcuts, not with other modes.
         s.proofreadingModes.push_back(mode("b"));
         s.proofreadingModes[1].shortcut = "Ctrl+1";
       },
       kOk},
      {"mode provider", [](AppSettings& s) { s.proofreadingModes[0].provider = "OpenRouter"; },
       rule("19.7", "Ondavio標準")},
      {"mode effort", [](AppSettings& s) { s.proofreadingModes[0].reasoningEffort = "max"; },
       rule("19.8", "Ondavio標準")},
      {"mode output", [](AppSettings& s) { s.proofreadingModes[0].outputMode = "clipboard"; },
       rule("19.9", "Ondavio標準")},
      {"compatible mode without base URL",
       [](AppSettings& s) {
         s.proofreadingModes[0].provider = "openai-compatible";
         s.proofreadingModes[0].compatibleBaseUrl = " ";
       },
       rule("19.10", "Ondavio標準")},
      {"OpenRouter mode without base URL", [](AppSettings& s) { s.proofreadingModes[0].compatibleBaseUrl = ""; }, kOk},
      {"first mode's fault before a later mode's and before rule 20",
       [](AppSettings& s) {
         // Three faults compete: mode 0 has no prompt (19.3), mode 1 a blank id (19.1), and the
         // accent is unknown (20). Getting 19.3 shows that one mode is finished before the next is
         // looked at; going rule by rule over all modes would report 19.1.
         s.proofreadingModes[0].prompt = "";
         s.proofreadingModes.push_back(mode(""));
         s.accentColor = "purple";
       },
       rule("19.3", "Ondavio標準")},
      {"accent", [](AppSettings& s) { s.accentColor = "purple"; }, rule("20")},
      {"custom accent empty", [](AppSettings& s) { s.accentColor = "custom"; }, rule("21")},
      {"custom accent five digits",
       [](AppSettings& s) {
         s.accentColor = "custom";
         // Not empty, so rule 21 is passed and the format decides. The row below leaves the accent
         // alone and still gets rule 22, so an unused custom colour is checked too.
         s.customAccentColor = "#12345";
       },
       rule("22")},
      {"custom colour checked for any accent", [](AppSettings& s) { s.customAccentColor = "#abcdeg"; }, rule("22")},
      {"seven digits", [](AppSettings& s) { s.customAccentColor = "#1234567"; }, rule("22")},
      {"mixed case digits",
       [](AppSettings& s) {
         s.accentColor = "custom";
         s.customAccentColor = "#ABCdef";
       },
       kOk},
      {"prompt blank while enabled", [](AppSettings& s) { s.proofreadingPrompt = "\u3000"; }, rule("23")},
      {"prompt blank while disabled",
       [](AppSettings& s) {
         s.proofreadingEnabled = false;
         s.proofreadingPrompt = "";
       },
       kOk},
      {"review effort", [](AppSettings& s) { s.proofreadingReasoningEffort = "NONE"; }, rule("24")},
      {"review provider has no rule", [](AppSettings& s) { s.proofreadingProvider = "anything"; }, kOk},
      {"paste provider", [](AppSettings& s) { s.pasteProofreadingProvider = "x"; }, rule("25")},
      {"paste prompt blank while enabled",
       [](AppSettings& s) {
         // Needed because paste proofreading is off by default: the row below blanks the same
         // prompt without this line and passes.
         s.pasteProofreadingEnabled = true;
         s.pasteProofreadingPrompt = " ";
       },
       rule("26")},
      {"paste prompt blank while disabled", [](AppSettings& s) { s.pasteProofreadingPrompt = " "; }, kOk},
      {"paste effort", [](AppSettings& s) { s.pasteProofreadingReasoningEffort = ""; }, rule("27")},
  };
  for (const auto& c : cases) {
    auto s = default_app_settings();
    c.change(s);
    auto result = validate_settings(s);
    // error() may be read only when there is no value, which the condition ensures. A wrong
    // verdict and a wrong message both show up as a string difference.
    EXPECT_EQ(result ? kOk : result.error(), c.expected) << c.what;
  }
}

// Header texts become HTTP headers; a CR, LF or NUL in a name or value
// would add header lines of its own.
TEST(SettingsValidation, HeaderTextsWithLineBreaksAreRefused) {
  const std::string main_text = "テキスト補正の追加HTTPヘッダーに改行またはNUL文字が含まれています。";
  const std::string paste_text = "貼り付け用テキスト補正の追加HTTPヘッダーに改行またはNUL文字が含まれています。";
  const std::string mode_text =
      "テキスト補正モード「Ondavio標準」の追加HTTPヘッダーに改行またはNUL文字が含まれています。";
  // In the raw strings, \r and \n are JSON escapes that become control characters once parsed, so
  // searching the stored text would miss them. Without trimming, the row padded with an
  // ideographic space would not parse and would be accepted like the "not json" row.
  const Case cases[] = {
      {"value with CR LF", [](AppSettings& s) { s.compatibleHeaders = R"({"X-A":"b\r\nX-Evil: 1"})"; }, main_text},
      {"name with LF", [](AppSettings& s) { s.compatibleHeaders = R"({"X-A\nB":"b"})"; }, main_text},
      {"value with NUL", [](AppSettings& s) { s.compatibleHeaders = R"({"X-A":"\u0000"})"; }, main_text},
      {"trimmed before reading", [](AppSettings& s) { s.compatibleHeaders = "\u3000{\"X\":\"\\r\"}\n"; }, main_text},
      {"paste group", [](AppSettings& s) { s.pasteCompatibleHeaders = R"({"X":"\n"})"; }, paste_text},
      {"mode", [](AppSettings& s) { s.proofreadingModes[0].compatibleHeaders = R"({"X":"a\rb"})"; }, mode_text},
      {"mode rule comes after the other mode rules",
       [](AppSettings& s) {
         s.proofreadingModes[0].compatibleHeaders = R"({"X":"\n"})";
         s.proofreadingModes[0].outputMode = "x";
       },
       rule("19.9", "Ondavio標準")},
      {"tab and non-ASCII are fine", [](AppSettings& s) { s.compatibleHeaders = R"({"X-Title":"a\tb 日本"})"; }, kOk},
      {"unparsable text is left to the request", [](AppSettings& s) { s.compatibleHeaders = "not json\r\n"; }, kOk},
      {"array is left to the request", [](AppSettings& s) { s.compatibleHeaders = R"(["\n"])"; }, kOk},
  };
  for (const auto& c : cases) {
    auto s = default_app_settings();
    c.change(s);
    auto result = validate_settings(s);
    EXPECT_EQ(result ? kOk : result.error(), c.expected) << c.what;
  }
}

TEST(SettingsValidation, HexColour) {
  EXPECT_TRUE(is_hex_color("#09afAF"));
  // Seven characters, so the length is right and the missing # must be what fails. The next two
  // are one character short and one too long.
  EXPECT_FALSE(is_hex_color("09afAF0"));
  EXPECT_FALSE(is_hex_color("#09afA"));
  EXPECT_FALSE(is_hex_color("#09afAF0"));
  EXPECT_FALSE(is_hex_color("#ａbcde"));  // seven characters, more bytes
  EXPECT_FALSE(is_hex_color("#12 456"));
}

}  // namespace
}  // namespace orvane
