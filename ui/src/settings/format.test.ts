import { describe, expect, it } from "vitest";
import {
  bannerPercent,
  downloadBarWidth,
  downloadPercent,
  downloadStatusLabel,
  formatBytes,
  formatShortcut,
  keyNameFromCode,
  modeSummary,
  notePreview,
  outputModeLabel,
  resolvePlatform,
} from "./format";
import type { DownloadProgress } from "../bridge";

describe("formatShortcut", () => {
  it.each([
    ["Control+Shift+M", "windows", "Ctrl + Shift + M"],
    ["Control+Super", "windows", "Ctrl + Win"],
    ["Control+Super", "linux", "Ctrl + Win"],
    ["Control+Super", "macos", "Ctrl ⌘"],
    ["Command+Shift+P", "macos", "⌘ ⇧ P"],
    ["Alt+F5", "windows", "Alt + F5"],
    ["Alt+F5", "macos", "⌥ F5"],
    ["CommandOrControl+K", "windows", "Ctrl + K"],
    ["CommandOrControl+K", "macos", "⌘ K"],
    ["Windows+Space", "windows", "Win + Space"],
    // Each name is replaced at its first occurrence only.
    ["Shift+Shift", "macos", "⇧ Shift"],
    ["", "windows", ""],
  ])("%s on %s shows %s", (text, platform, shown) => {
    expect(formatShortcut(text, platform)).toBe(shown);
  });
});

describe("keyNameFromCode", () => {
  it.each([
    ["KeyM", "M"],
    ["Digit1", "1"],
    ["F5", "F5"],
    ["F12", "F12"],
    ["Numpad1", "Numpad1"],
    ["NumpadEnter", "NumpadEnter"],
    ["Space", "Space"],
    ["Backquote", "Backquote"],
    ["ArrowLeft", "ArrowLeft"],
    ["CapsLock", "CapsLock"],
    ["PrintScreen", "PrintScreen"],
    ["IntlYen", "IntlYen"],
    ["ControlLeft", null],
    ["MetaRight", null],
    ["ShiftLeft", null],
    ["AltRight", null],
    ["", null],
    ["keyM", null],
    ["K", null],
  ])("%s gives %s", (code, name) => {
    expect(keyNameFromCode(code)).toBe(name);
  });
});

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KiB"],
    [1536, "1.5 KiB"],
    [157_286_400, "150 MiB"],
    [3_221_225_472, "3.0 GiB"],
    [1_099_511_627_776, "1024 GiB"],
    [1_048_575, "1024 KiB"],
    [1024 ** 3, "1.0 GiB"],
    [1024 * 1.25, "1.3 KiB"],
  ])("%d bytes show as %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe("notePreview", () => {
  it.each([
    ["bullet", false, "- 買い物リストを整理する"],
    ["bullet", true, "- 14:32 買い物リストを整理する"],
    ["paragraph", false, "買い物リストを整理する"],
    ["paragraph", true, "14:32 買い物リストを整理する"],
    ["something", true, "14:32 買い物リストを整理する"],
  ])("%s with time %s", (noteFormat, includeTime, line) => {
    expect(notePreview({ noteFormat, includeTime })).toBe(line);
  });
});

describe("percentages", () => {
  it.each([
    [null, 0],
    [0, 0],
    [0.456, 46],
    [0.005, 1],
    [1, 100],
  ])("banner progress %s is %d%%", (progress, percent) => {
    expect(bannerPercent(progress)).toBe(percent);
  });

  const progress = (downloadedBytes: number, totalBytes: number): DownloadProgress & { totalBytes: number } => ({
    kind: "model",
    id: "tiny",
    fileName: "ggml-tiny.bin",
    phase: "downloading",
    downloadedBytes,
    totalBytes,
    error: null,
  });

  it("the download percentage rounds halves up and is not capped; the bar is", () => {
    expect(downloadPercent(progress(1, 200))).toBe("1%");
    expect(downloadPercent(progress(150, 100))).toBe("150%");
    expect(downloadBarWidth(progress(150, 100))).toBe(100);
    expect(downloadBarWidth(progress(25, 100))).toBe(25);
  });

  it.each([
    [null, false, "準備完了"],
    [null, true, "ダウンロード中…"],
    ["starting", false, "ダウンロード中…"],
    ["downloading", false, "ダウンロード中…"],
    ["installing", true, "GPUバックエンドを展開中…"],
    ["completed", true, "ダウンロードが完了しました"],
    ["error", true, "ダウンロードに失敗しました"],
  ])("status label of %s (busy %s) is %s", (phase, busy, label) => {
    const record = phase === null ? null : { ...progress(0, 0), phase };
    expect(downloadStatusLabel(record, busy)).toBe(label);
  });
});

describe("labels", () => {
  it("outputModeLabel and modeSummary", () => {
    expect(outputModeLabel("display")).toBe("表示のみ");
    expect(outputModeLabel("obsidian")).toBe("Obsidianに保存");
    expect(outputModeLabel("paste")).toBe("貼り付け");
    expect(outputModeLabel("???")).toBe("貼り付け");
    expect(modeSummary({ provider: "openrouter", openrouterModel: "a/b", compatibleModel: "" })).toBe("OpenRouter · a/b");
    expect(modeSummary({ provider: "openai-compatible", openrouterModel: "a/b", compatibleModel: "" })).toBe(
      "OpenAI Compatible · モデル未設定",
    );
    expect(modeSummary({ provider: "openai-compatible", openrouterModel: "", compatibleModel: "llama" })).toBe(
      "OpenAI Compatible · llama",
    );
  });

  it.each([
    ["unknown", "MacIntel", "macos"],
    ["unknown", "Win32", "windows"],
    ["unknown", "Linux x86_64", "linux"],
    ["unknown", "", "unknown"],
    ["windows", "Linux x86_64", "windows"],
    ["linux", "MacIntel", "linux"],
  ])("resolvePlatform(%s, %s) is %s", (platform, browser, resolved) => {
    expect(resolvePlatform(platform, browser)).toBe(resolved);
  });
});
