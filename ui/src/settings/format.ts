// Display helpers of the settings window: shortcut texts, byte counts, the
// daily-note preview line and the percentages of the progress displays.
import type { DownloadProgress } from "../bridge";

const SHORTCUT_NAMES: ReadonlyArray<readonly [string, string, string]> = [
  ["CommandOrControl", "Ctrl", "⌘"],
  ["Super", "Win", "⌘"],
  ["Windows", "Win", "⌘"],
  ["Command", "⌘", "⌘"],
  ["Control", "Ctrl", "Ctrl"],
  ["Shift", "Shift", "⇧"],
  ["Alt", "Alt", "⌥"],
];

/** Shows a stored shortcut text; each name is replaced at its first occurrence only. */
export function formatShortcut(text: string, platform: string): string {
  const mac = platform === "macos";
  let shown = text;
  for (const [name, other, macName] of SHORTCUT_NAMES) shown = shown.replace(name, mac ? macName : other);
  return shown.split("+").join(mac ? " " : " + ");
}

export const MODIFIER_CODES: ReadonlySet<string> = new Set([
  "ControlLeft",
  "ControlRight",
  "MetaLeft",
  "MetaRight",
  "AltLeft",
  "AltRight",
  "ShiftLeft",
  "ShiftRight",
]);

export function modifierName(code: string, platform: string): string | null {
  if (code === "ControlLeft" || code === "ControlRight") return "Control";
  if (code === "MetaLeft" || code === "MetaRight") return platform === "macos" ? "Command" : "Super";
  if (code === "AltLeft" || code === "AltRight") return "Alt";
  if (code === "ShiftLeft" || code === "ShiftRight") return "Shift";
  return null;
}

const NAMED_CODES: ReadonlySet<string> = new Set([
  "Space",
  "Enter",
  "Escape",
  "Tab",
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
  "Backspace",
  "Delete",
  "Insert",
  "Home",
  "End",
  "PageUp",
  "PageDown",
  "Minus",
  "Equal",
  "BracketLeft",
  "BracketRight",
  "Backslash",
  "Semicolon",
  "Quote",
  "Comma",
  "Period",
  "Slash",
  "Backquote",
]);

/** The accelerator name of a non-modifier key, from its physical key code. */
export function keyNameFromCode(code: string): string | null {
  if (MODIFIER_CODES.has(code)) return null;
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  if (/^F[0-9]{1,2}$/.test(code) || code.startsWith("Numpad")) return code;
  if (NAMED_CODES.has(code)) return code;
  if (/^[A-Z][A-Za-z0-9]+$/.test(code)) return code;
  return null;
}

/** Rounds halves up, also for values that binary fractions put just below .5. */
function roundHalfUp(value: number, decimals = 0): number {
  const factor = 10 ** decimals;
  return Math.floor(value * factor + 0.5 + 1e-9) / factor;
}

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return "0 B";
  const units = ["B", "KiB", "MiB", "GiB"];
  // floor(log1024 n), counted exactly rather than through floating logarithms.
  let e = 0;
  while (e < 3 && n >= 1024 ** (e + 1)) e += 1;
  const v = n / 1024 ** e;
  const number = e === 0 || v >= 100 ? String(roundHalfUp(v)) : roundHalfUp(v, 1).toFixed(1);
  return `${number} ${units[e]}`;
}

const NOTE_SAMPLE = "買い物リストを整理する";

export function notePreview(settings: { includeTime: boolean; noteFormat: string }): string {
  let line = settings.includeTime ? `14:32 ${NOTE_SAMPLE}` : NOTE_SAMPLE;
  if (settings.noteFormat === "bullet") line = `- ${line}`;
  return line;
}

/** The update banner's percentage: a null progress counts as 0. */
export function bannerPercent(progress: number | null | undefined): number {
  const value = typeof progress === "number" && Number.isFinite(progress) ? progress : 0;
  return Math.round(value * 100);
}

export function hasTotal(progress: DownloadProgress | null): progress is DownloadProgress & { totalBytes: number } {
  return progress !== null && typeof progress.totalBytes === "number" && progress.totalBytes > 0;
}

/** The download dialog's percentage: not capped (the bar is). */
export function downloadPercent(progress: DownloadProgress & { totalBytes: number }): string {
  return `${roundHalfUp((progress.downloadedBytes / progress.totalBytes) * 100)}%`;
}

export function downloadBarWidth(progress: DownloadProgress & { totalBytes: number }): number {
  return Math.min(100, (progress.downloadedBytes / progress.totalBytes) * 100);
}

export function downloadStatusLabel(progress: DownloadProgress | null, busy: boolean): string {
  const phase = progress?.phase;
  if (phase === "error") return "ダウンロードに失敗しました";
  if (phase === "completed") return "ダウンロードが完了しました";
  if (phase === "installing") return "GPUバックエンドを展開中…";
  if (busy || phase === "downloading" || phase === "starting") return "ダウンロード中…";
  return "準備完了";
}

export function historyTargetLabel(target: string): string {
  if (target === "obsidian") return "Obsidian";
  if (target === "paste") return "貼り付け";
  return "表示";
}

export function outputModeLabel(outputMode: string): string {
  if (outputMode === "display") return "表示のみ";
  if (outputMode === "obsidian") return "Obsidianに保存";
  return "貼り付け";
}

export function modeSummary(mode: { provider: string; openrouterModel: string; compatibleModel: string }): string {
  if (mode.provider === "openrouter") return `OpenRouter · ${mode.openrouterModel}`;
  return `OpenAI Compatible · ${mode.compatibleModel === "" ? "モデル未設定" : mode.compatibleModel}`;
}

/** "unknown" is settled from the browser's own platform string; anything else stays. */
export function resolvePlatform(platform: string, browserPlatform: string): string {
  if (platform !== "unknown") return platform;
  const lower = browserPlatform.toLowerCase();
  if (lower.includes("mac")) return "macos";
  if (lower.includes("win")) return "windows";
  if (lower.includes("linux")) return "linux";
  return "unknown";
}
