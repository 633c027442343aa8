/*
 * Decides whether a settings record may be saved by running checks in turn and returning at the
 * first failure, so later checks can rely on what earlier ones proved. Rules that depend on a
 * provider come from optional check functions in the provider catalogue. Each mode goes through
 * check_mode, which receives the ids seen so far and the two trimmed main shortcuts. The record is
 * only read, never corrected.
 */
#include "config/settings_validation.h"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/unicode_text.h"
#include "config/provider_catalogue.h"
#include "config/shortcut_parts.h"

namespace orvane {
namespace {

// The numbers follow the order in which the checks run, with the 19_ group applied to each mode
// between 18 and 20. A text with "{}" must be returned through fail_mode, which puts the mode's
// name there.
constexpr std::string_view kRule1 = "ショートカットを指定してください。";
constexpr std::string_view kRule2 = "Obsidian用ショートカットは最大4キーまでです。";
constexpr std::string_view kRule3 = "貼り付け用ショートカットを指定してください。";
constexpr std::string_view kRule4 = "貼り付け用ショートカットは最大4キーまでです。";
constexpr std::string_view kRule5 = "Obsidian用と貼り付け用のショートカットは別のキーにしてください。";
constexpr std::string_view kRule6 = "Obsidian用ショートカットには通常のキーを1つ追加してください。";
constexpr std::string_view kRule7 = "録音方式が正しくありません。";
constexpr std::string_view kRule8 = "貼り付け用の録音方式が正しくありません。";
constexpr std::string_view kRule9 = "貼り付け方式が正しくありません。";
constexpr std::string_view kRule10 = "文字起こしProviderが正しくありません。";
constexpr std::string_view kRule14 = "追記形式が正しくありません。";
constexpr std::string_view kRule15 = "サウンド効果の音量は0〜100の範囲で指定してください。";
constexpr std::string_view kRule16 = "テキスト補正モードを1つ以上登録してください。";
constexpr std::string_view kRule17 = "既定のテキスト補正モードが見つかりません。";
constexpr std::string_view kRule18 = "貼り付け用の既定テキスト補正モードが見つかりません。";
constexpr std::string_view kRule20 = "アクセントカラーが正しくありません。";
constexpr std::string_view kRule21 = "カスタムアクセントカラーを指定してください。";
constexpr std::string_view kRule22 = "カスタムアクセントカラーは6桁の16進数で指定してください。";
constexpr std::string_view kRule23 = "テキスト補正指示を入力してください。";
constexpr std::string_view kRule24 = "テキスト補正の思考強度が正しくありません。";
constexpr std::string_view kRule25 = "貼り付け用テキスト補正Providerが正しくありません。";
constexpr std::string_view kRule26 = "貼り付け用のテキスト補正指示を入力してください。";
constexpr std::string_view kRule27 = "貼り付け用テキスト補正の思考強度が正しくありません。";
constexpr std::string_view kRule19_1 = "テキスト補正モードのIDが重複または空欄です。";
constexpr std::string_view kRule19_2 = "テキスト補正モード名を入力してください。";
constexpr std::string_view kRule19_3 = "テキスト補正モード「{}」の指示文を入力してください。";
constexpr std::string_view kRule19_4 = "テキスト補正モード「{}」のショートカットは最大4キーまでです。";
constexpr std::string_view kRule19_5 = "テキスト補正モード「{}」には通常のキーを追加してください。";
constexpr std::string_view kRule19_6 = "テキスト補正モード「{}」のショートカットが既存キーと重複しています。";
constexpr std::string_view kRule19_7 = "テキスト補正モード「{}」のProviderが正しくありません。";
constexpr std::string_view kRule19_8 = "テキスト補正モード「{}」の思考強度が正しくありません。";
constexpr std::string_view kRule19_9 = "テキスト補正モード「{}」の出力方法が正しくありません。";
// Header texts become HTTP headers later; a line break or NUL in one would
// let a setting inject its own header lines.
constexpr std::string_view kMainHeadersBreak = "テキスト補正の追加HTTPヘッダーに改行またはNUL文字が含まれています。";
constexpr std::string_view kPasteHeadersBreak =
    "貼り付け用テキスト補正の追加HTTPヘッダーに改行またはNUL文字が含まれています。";
constexpr std::string_view kModeHeadersBreak =
    "テキスト補正モード「{}」の追加HTTPヘッダーに改行またはNUL文字が含まれています。";

using Result = std::expected<void, std::string>;

Result fail(std::string_view message) { return std::unexpected(std::string(message)); }
// The message is a format text known only at run time, hence fmt::runtime. This also holds for
// texts returned by mode_when_chosen: a literal brace in them has to be doubled, or fmt throws.
Result fail_mode(std::string_view message, const ProofreadingMode& mode) {
  return std::unexpected(fmt::format(fmt::runtime(message), mode.name));
}

// Taking the array by reference lets N follow from its length, so a choice can be added to a list
// without touching a count. The comparison is exact, including letter case.
template <std::size_t N>
bool one_of(std::string_view value, const std::string_view (&set)[N]) {
  for (auto item : set) {
    if (value == item) return true;
  }
  return false;
}

constexpr std::string_view kInputModes[] = {"hold", "toggle"};
constexpr std::string_view kDeliveryModes[] = {"simple", "uia"};
constexpr std::string_view kNoteFormats[] = {"bullet", "paragraph"};
constexpr std::string_view kAccentColors[] = {"violet", "blue", "green", "orange", "rose", "custom"};
constexpr std::string_view kReasoningEfforts[] = {"none", "low", "medium", "high"};
constexpr std::string_view kOutputModes[] = {"paste", "display", "obsidian"};

bool has_line_break(std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it and search for CR and LF only.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// review and paste must arrive trimmed, and the same ids set must be passed for all modes of one
// record, since a duplicate is recognised only by an earlier call having inserted the id.
Result check_mode(const ProofreadingMode& mode, std::set<std::string>& ids, std::string_view review,
                  std::string_view paste) {
  if (is_blank(mode.id) || ids.contains(mode.id)) return fail(kRule19_1);
  ids.insert(mode.id);
  if (is_blank(mode.name)) return fail(kRule19_2);
  if (is_blank(mode.prompt)) return fail_mode(kRule19_3, mode);
  // A mode may go without a shortcut; the key rules apply only to one that is not blank.
  if (!is_blank(mode.shortcut)) {
    if (count_shortcut_keys(mode.shortcut) > 4) return fail_mode(kRule19_4, mode);
    if (is_modifier_only_shortcut(mode.shortcut)) return fail_mode(kRule19_5, mode);
    auto own = trim(mode.shortcut);
    if (own == review || own == paste) return fail_mode(kRule19_6, mode);
  }
  const CorrectionProviderSettings* provider = find_correction_provider_settings(mode.provider);
  if (!provider) return fail_mode(kRule19_7, mode);
  if (!one_of(mode.reasoningEffort, kReasoningEfforts)) return fail_mode(kRule19_8, mode);
  if (!one_of(mode.outputMode, kOutputModes)) return fail_mode(kRule19_9, mode);
  // Runs after the common rules, so the function can count on a known provider, reasoning effort
  // and output mode. A provider without extra rules leaves it unset.
  if (provider->mode_when_chosen) {
    if (auto failed = provider->mode_when_chosen(mode)) return fail_mode(*failed, mode);
  }
  if (headers_text_has_line_break(mode.compatibleHeaders)) return fail_mode(kModeHeadersBreak, mode);
  return {};
}

}  // namespace

bool is_hex_color(std::string_view text) {
  // The length test comes first, so text[0] is never read from an empty text. "#1a2B3c" passes;
  // "#fff" has 4 bytes and fails.
  if (text.size() != 7 || text[0] != '#') return false;
  for (char c : text.substr(1)) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool headers_text_has_line_break(std::string_view headers_text) {
  // Read as the request step reads it: trimmed, one JSON object.
  auto parsed = nlohmann::json::parse(trim(headers_text), nullptr, false);
  // With exceptions turned off, a text that cannot be parsed gives a discarded value, which is not
  // an object. Empty, broken and array texts therefore all return false here.
  if (!parsed.is_object()) return false;
  // Names and values are tested after parsing because JSON escapes are decoded by then: a value
  // written with the escapes \r\n holds a real line break here. Line breaks between members are
  // plain JSON white space and do not count.
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    if (has_line_break(it.key())) return true;
    if (it->is_string() && has_line_break(it->get_ref<const std::string&>())) return true;
  }
  return false;
}

std::expected<void, std::string> validate_settings(const AppSettings& s) {
  if (is_blank(s.shortcut)) return fail(kRule1);
  if (count_shortcut_keys(s.shortcut) > 4) return fail(kRule2);
  if (is_blank(s.pasteShortcut)) return fail(kRule3);
  if (count_shortcut_keys(s.pasteShortcut) > 4) return fail(kRule4);
  // Trimmed once and reused for each mode, so that surrounding blanks cannot hide an equal
  // shortcut. Both are views into s.
  auto review = trim(s.shortcut);
  auto paste = trim(s.pasteShortcut);
  if (review == paste) return fail(kRule5);
  // "Ctrl+Shift" is refused here and "Ctrl+Shift+K" passes. The paste shortcut has no such rule.
  if (is_modifier_only_shortcut(s.shortcut)) return fail(kRule6);
  if (!one_of(s.inputMode, kInputModes)) return fail(kRule7);
  if (!one_of(s.pasteInputMode, kInputModes)) return fail(kRule8);
  if (!one_of(s.pasteDeliveryMode, kDeliveryModes)) return fail(kRule9);
  const TranscriptionProviderSettings* transcription = find_transcription_provider_settings(s.transcriptionProvider);
  if (!transcription) return fail(kRule10);
  if (transcription->when_chosen) {
    if (auto failed = transcription->when_chosen(s)) return fail(*failed);
  }
  // These checks apply to every provider that has one, chosen or not, whereas when_chosen above
  // runs for the selected provider alone.
  for (const auto& provider : transcription_provider_settings()) {
    if (!provider.always) continue;
    if (auto failed = provider.always(s)) return fail(*failed);
  }
  if (!one_of(s.noteFormat, kNoteFormats)) return fail(kRule14);
  // 100 itself is allowed; 101 is the first value refused.
  if (s.soundEffectsVolume > 100) return fail(kRule15);
  if (s.proofreadingModes.empty()) return fail(kRule16);
  // An empty id passes as no choice; any other id must name a mode in the list.
  if (!s.defaultProofreadingMode.empty() && !find_proofreading_mode(s, s.defaultProofreadingMode)) {
    return fail(kRule17);
  }
  if (!s.pasteProofreadingMode.empty() && !find_proofreading_mode(s, s.pasteProofreadingMode)) {
    return fail(kRule18);
  }
  std::set<std::string> ids;
  for (const auto& mode : s.proofreadingModes) {
    if (auto checked = check_mode(mode, ids, review, paste); !checked) return checked;
  }
  if (!one_of(s.accentColor, kAccentColors)) return fail(kRule20);
  if (s.accentColor == "custom" && s.customAccentColor.empty()) return fail(kRule21);
  // A stored colour must be well formed even while another accent is selected; only "custom"
  // requires one to be present.
  if (!s.customAccentColor.empty() && !is_hex_color(s.customAccentColor)) return fail(kRule22);
  // A blank prompt is accepted as long as the correction that would use it is switched off.
  if (s.proofreadingEnabled && is_blank(s.proofreadingPrompt)) return fail(kRule23);
  if (!one_of(s.proofreadingReasoningEffort, kReasoningEfforts)) return fail(kRule24);
  if (headers_text_has_line_break(s.compatibleHeaders)) return fail(kMainHeadersBreak);
  if (!find_correction_provider_settings(s.pasteProofreadingProvider)) return fail(kRule25);
  if (s.pasteProofreadingEnabled && is_blank(s.pasteProofreadingPrompt)) return fail(kRule26);
  if (!one_of(s.pasteProofreadingReasoningEffort, kReasoningEfforts)) return fail(kRule27);
  if (headers_text_has_line_break(s.pasteCompatibleHeaders)) return fail(kPasteHeadersBreak);
  return {};
}

}  // namespace orvane
