import { describe, expect, it } from "vitest";
import { captureStatus } from "./captureStatus";
import { isImeComposing } from "./ime";
import { idleBars, levelMeterBars, levelMeterWeights, processingBars, smoothLevel } from "./levelMeter";
import { overlayHeightForText } from "./overlayHeight";
import { formatElapsed } from "./phases";

describe("overlayHeightForText", () => {
  // A line holds 36 columns: 18 full-width characters or 36 narrow ones.
  it.each([
    ["", 73],
    ["   \n\t ", 73],
    ["a", 93],
    ["a".repeat(36), 93],
    ["a".repeat(37), 110],
    ["a".repeat(72), 110],
    ["a".repeat(73), 127],
    ["one\ntwo", 110],
    ["one\r\ntwo", 110],
    ["line\n", 110],
    ["\n\nx", 127],
    ["x\n".repeat(8) + "x", 220],
    ["a".repeat(1000), 220],
    ["あ".repeat(18), 93],
    ["あ".repeat(19), 110],
    ["あ".repeat(57), 144],
    ["あ".repeat(17) + "ab", 93],
    ["あ".repeat(17) + "abc", 110],
    // full-width Latin and ideographic punctuation are wide, half-width kana narrow
    ["Ａ".repeat(18), 93],
    ["。".repeat(19), 110],
    ["ｱ".repeat(36), 93],
    ["ｱ".repeat(37), 110],
    // a character outside the BMP is one character, wide or not
    ["😀".repeat(18), 93],
    ["😀".repeat(19), 110],
    ["𠀋".repeat(19), 110],
    ["𝐀".repeat(36), 93],
    ["a".repeat(36) + "\r", 93],
    ["a".repeat(36) + "\r\r", 110],
    ["x\n".repeat(7) + "x", 212],
    ["\u3000\u00a0\u2028\u0085", 73],
    ["\ufeff", 93],
    ["\u200b", 93],
  ])("%j → %i", (text, height) => {
    expect(overlayHeightForText(text)).toBe(height);
  });
});

describe("formatElapsed", () => {
  it.each([
    [0, "00:00"],
    [9, "00:09"],
    [65, "01:05"],
    [600, "10:00"],
    [3599, "59:59"],
    [6000, "100:00"],
  ])("%i s → %s", (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });
});

describe("meter smoothing", () => {
  it.each([
    [{ rms: 0.1, peak: 0.2 }, { rms: 0.3, peak: 0.5 }, { rms: 0.3, peak: 0.5 }],
    [{ rms: 0.5, peak: 1 }, { rms: 0, peak: 0 }, { rms: 0.29, peak: 0.62 }],
    [{ rms: 0.5, peak: 0.2 }, { rms: 0.1, peak: 0.9 }, { rms: 0.58 * 0.5 + 0.42 * 0.1, peak: 0.9 }],
    [{ rms: 0.2, peak: 0.2 }, { rms: 0.2, peak: 0.2 }, { rms: 0.2, peak: 0.2 }],
  ])("held %o, new %o → %o", (held, next, expected) => {
    const result = smoothLevel(held, next);
    expect(result.rms).toBeCloseTo(expected.rms, 10);
    expect(result.peak).toBeCloseTo(expected.peak, 10);
  });

  it("decays towards silence without overshooting", () => {
    let level = { rms: 1, peak: 1 };
    for (let i = 0; i < 60; i++) level = smoothLevel(level, { rms: 0, peak: 0 });
    expect(level.rms).toBeGreaterThanOrEqual(0);
    expect(level.rms).toBeLessThan(1e-10);
  });
});

describe("level meter bars", () => {
  it("weights follow their fixed pattern", () => {
    expect(levelMeterWeights(0)).toBeCloseTo(0.807, 3);
    expect(levelMeterWeights(1)).toBeCloseTo(0.963, 3);
    expect(levelMeterWeights(17)).toBeCloseTo(0.389, 3);
    for (let i = 0; i < 18; i++) {
      expect(levelMeterWeights(i)).toBeGreaterThanOrEqual(0.38);
      expect(levelMeterWeights(i)).toBeLessThanOrEqual(1);
    }
  });

  it.each([
    ["silence", { rms: 0, peak: 0 }, 0],
    ["silence, later tick", { rms: 0, peak: 0 }, 57],
  ])("%s gives 0.18 for every bar", (_label, level, tick) => {
    expect(levelMeterBars(level, tick)).toEqual(Array(18).fill(0.18));
  });

  it.each([
    [{ rms: 0.04, peak: 0 }, 0, 0.3],
    [{ rms: 0, peak: 0.25 }, 0, 0.78 * 0.4],
    [{ rms: 0.2, peak: 0 }, 3, 1],
    [{ rms: 0, peak: 2 }, 3, 0.78],
  ])("level %o at tick %i uses energy %d", (level, tick, energy) => {
    const bars = levelMeterBars(level, tick);
    bars.forEach((bar, i) => {
      const m = 0.82 + 0.18 * Math.sin(0.72 * tick + 1.41 * i);
      expect(bar).toBeCloseTo(Math.min(1, Math.max(0.18, 0.18 + energy * levelMeterWeights(i) * m)), 10);
    });
  });

  it("stays within 0.18..1 for any input", () => {
    for (const level of [{ rms: 5, peak: 5 }, { rms: -1, peak: -1 }, { rms: 0.5, peak: 0.1 }]) {
      for (const bar of levelMeterBars(level, 11)) {
        expect(bar).toBeGreaterThanOrEqual(0.18);
        expect(bar).toBeLessThanOrEqual(1);
      }
    }
  });

  it("processing wave travels between 0.1 and 0.3; other phases are flat", () => {
    const first = processingBars(0);
    const next = processingBars(1);
    expect(first).toHaveLength(18);
    expect(first[0]).toBeCloseTo(0.2, 10);
    expect(next[0]).toBeCloseTo(0.1 + 0.2 * (Math.sin(-0.38) + 1) / 2, 10);
    for (const bar of [...first, ...next]) {
      expect(bar).toBeGreaterThanOrEqual(0.1);
      expect(bar).toBeLessThanOrEqual(0.3);
    }
    expect(idleBars()).toEqual(Array(18).fill(0.08));
  });
});

describe("captureStatus", () => {
  it.each([
    [{ phase: "recording" }, 65, { tone: "recording", brand: true, meta: "01:05" }],
    [{ phase: "transcribing" }, 0, { tone: "processing", brand: true, meta: "" }],
    [{ phase: "proofreading", text: "x" }, 0, { tone: "processing", brand: true, meta: "" }],
    [{ phase: "pasting" }, 0, { tone: "processing", brand: true, meta: "フォーカス中の入力欄" }],
    [{ phase: "paste-ready", text: "x" }, 0, { tone: "ready", icon: "move", title: "ドラッグ貼付", meta: "Escでキャンセル" }],
    [{ phase: "paste-ready", dragDropEnabled: true, autoPasteOnFocus: true }, 0, { icon: "move", title: "入力欄を選択 / ドラッグ" }],
    [{ phase: "paste-ready", dragDropEnabled: false, autoPasteOnFocus: true }, 0, { icon: null, title: "入力欄を選択" }],
    [{ phase: "paste-ready", message: "登録できません" }, 0, { meta: "Esc登録失敗" }],
    [{ phase: "paste-ready", message: "" }, 0, { meta: "Esc登録失敗" }],
    [{ phase: "saved", fileName: "2026-01-15.md" }, 0, { tone: "success", icon: "check", title: "保存しました", meta: "2026-01-15.md" }],
    [{ phase: "saved" }, 0, { meta: "Daily note" }],
    [{ phase: "rejected" }, 0, { tone: "neutral", icon: "x", title: "保存しませんでした", meta: "Discarded" }],
    [{ phase: "error", message: "失敗" }, 0, { tone: "error", icon: "alert", title: "エラー", meta: "" }],
  ])("%o", (payload, elapsed, expected) => {
    expect(captureStatus(payload, elapsed)).toMatchObject(expected);
  });

  it.each(["idle", "review", "displayed", "something-new"])("%s has no compact status", (phase) => {
    expect(captureStatus({ phase }, 0)).toBeNull();
  });
});

describe("isImeComposing", () => {
  it.each([
    [{ isComposing: true, keyCode: 13 }, true],
    [{ isComposing: false, keyCode: 229 }, true],
    [{ isComposing: false, keyCode: 13 }, false],
    [{ nativeEvent: { isComposing: true, keyCode: 13 } }, true],
    [{ nativeEvent: { isComposing: false, keyCode: 27 } }, false],
  ])("%o → %s", (event, expected) => {
    expect(isImeComposing(event as never)).toBe(expected);
  });
});
