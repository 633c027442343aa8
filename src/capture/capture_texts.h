/*
 * Holds the Japanese messages in one place for several source files; the ones with {} are fmt
 * patterns that need their arguments filled in before display.
 */
#pragma once
// The pipeline's own user-visible texts.

namespace orvane {

inline constexpr const char* kDefaultMicrophoneLabel = "システム既定のマイク";
inline constexpr const char* kNoMicrophoneText = "利用できるマイクがありません。";
inline constexpr const char* kMicrophoneNotFoundText = "選択したマイクが見つかりません。";
// The {} takes the reason of the failure. Patterns formatted through fmt::runtime are not checked
// when compiling, so a placeholder added without a matching argument throws at run time.
inline constexpr const char* kInputConfigText = "マイクの入力形式を取得できませんでした: {}";
inline constexpr const char* kUnsupportedFormatText = "未対応のマイク形式です: {}";
inline constexpr const char* kBuildStreamText = "録音を開始できませんでした: {}";
inline constexpr const char* kStartStreamText = "マイクを開始できませんでした: {}";
inline constexpr const char* kRecordingBufferText = "録音バッファを読み取れませんでした。";
inline constexpr const char* kCreateRecordingText = "録音ファイルを作成できませんでした: {}";
inline constexpr const char* kLiveAlreadyEndedText = "Sonioxリアルタイムセッションがすでに終了しています。";
inline constexpr const char* kLiveEndedText = "Sonioxリアルタイムセッションが終了しました。";
inline constexpr const char* kDisplayedMessage = "テキスト補正結果";
inline constexpr const char* kSameShortcutText = "Obsidian用と貼り付け用のショートカットは別のキーにしてください。";
inline constexpr const char* kMainModifierOnlyText = "Obsidian用ショートカットには通常のキーを1つ追加してください。";
inline constexpr const char* kMainShortcutInvalidText = "Obsidian用ショートカットが正しくありません: {}";
inline constexpr const char* kPasteShortcutInvalidText = "貼り付け用ショートカットが正しくありません: {}";
// Filled in order: the mode inside the brackets, then the fault. Swapped arguments would still
// format, so nothing but their order guards the meaning.
inline constexpr const char* kModeShortcutInvalidText =
    "テキスト補正モード「{}」のショートカットが正しくありません: {}";
inline constexpr const char* kModeShortcutDuplicateText = "テキスト補正モード「{}」のショートカットが重複しています。";
inline constexpr const char* kRegisterShortcutText = "ショートカットを登録できませんでした: {}";
inline constexpr const char* kNoPendingReviewText = "確認待ちのメモが見つかりません。";
// drag_pending_paste answers with this when no paste waits, before it claims or shows anything.
inline constexpr const char* kNoPendingPasteText = "ドラッグ待機中の本文が見つかりません。";
inline constexpr const char* kPendingPasteChangedText = "ドラッグ待機中の本文が変更されました。";
inline constexpr const char* kRegisterEscapeText = "Escキーを登録できませんでした: {}";
inline constexpr const char* kReleaseEscapeText = "Escキーの登録解除に失敗しました: {}";
// Comes back from hide_drag_token_window after the token generation has already moved on.
inline constexpr const char* kNoDragTokenWindowText = "ドラッグ追従ウィンドウが見つかりません。";

// A live session that has not answered this long after the end of audio.
inline constexpr const char* kLiveTimeoutText = "Sonioxリアルタイムセッションの結果が時間内に届きませんでした。";
// A paste that could not be delivered and has nowhere to wait is shown instead.
inline constexpr const char* kUndeliveredPasteText = "貼り付けできなかったため、テキストを表示しています。";

}  // namespace orvane
