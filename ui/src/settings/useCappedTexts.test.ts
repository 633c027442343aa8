import { describe, expect, it } from "vitest";
import { surelyCapped, type TextBoxMetrics } from "./useCappedTexts";

// The stylesheet's box at a 16 px root: .72rem text, line height 1.6, capped
// at 9.6rem, which 8⅓ lines fill; a text must need 10 to count as capped.
// Kana count at least 5.76 px, ideographs 9.216 px, Latin .1em; a line of
// the 600 px box holds at most 5400 px over 9 lines.
const BOX: TextBoxMetrics = { width: 600, fontSize: 11.52, lineHeight: 18.432, cap: 153.6 };
const lines = (n: number, line = "行") => Array.from({ length: n }, () => line).join("\n");

describe("surelyCapped", () => {
  it.each<[string, string, boolean, Partial<TextBoxMetrics>?]>([
    ["an empty text", "", false],
    ["a short dictation", "会議のメモ\n次回は金曜日", false],
    ["ten hard lines", lines(10), true],
    ["nine hard lines, which fill the cap only just", lines(9), false],
    ["ten empty lines", "\n".repeat(10), true],
    ["a line end at the very end opens no line", lines(9) + "\n", false],
    ["CR LF line ends", lines(10, "行\r"), true],
    ["kana beyond nine lines' width", "あ".repeat(938), true],
    ["kana within nine lines' width", "あ".repeat(937), false],
    ["ideographs beyond it", "漢".repeat(586), true],
    ["ideographs within it", "漢".repeat(585), false],
    ["ideographs beyond the BMP", "𠮷".repeat(586), true],
    ["Latin beyond it", "a".repeat(4688), true],
    ["Latin within it", "a".repeat(4687), false],
    ["wrapped lines add to hard ones", lines(8, "あ") + "\n" + "あ".repeat(200), true],
    ["spaces, which hang", " ".repeat(100_000), false],
    ["ideographic spaces, which hang", "\u3000".repeat(100_000), false],
    ["combining marks", "\u0301\u3099".repeat(50_000), false],
    ["emoji, whose width varies", "😀".repeat(50_000), false],
    ["the same kana in a box twice as wide", "あ".repeat(938), false, { width: 1200 }],
    ["a box not laid out", lines(50), false, { width: 0 }],
    ["an unknown line height", lines(50), false, { lineHeight: NaN }],
    ["a long dictation in a 4K-wide window", ("会議のメモです。次の打ち合わせは来週の火曜日、午後三時から。".repeat(7) + "\n").repeat(50), true, { width: 3840 }],
  ])("%s", (_, text, capped, metrics) => {
    const box = { ...BOX, ...metrics };
    expect(surelyCapped(text, box)).toBe(capped);
  });
});
