import { isBlank } from "../text";

// Card heights in px. The view measures its rendered card (`measureCardHeight`)
// and asks for that; the estimate below is what the native side uses to size
// the paste-ready window before the view has drawn it, so both sides share it
// line for line (common/overlay_height_cases.json).
export const COMPACT_CARD_HEIGHT = 73;
export const MAX_CARD_HEIGHT = 220;
const LINE_BASE = 76;
const LINE_HEIGHT = 17;
// The transcript column holds 18 full-width characters (12.16 px each in
// 224 px); a full-width character counts two columns, anything else one.
const COLUMNS_PER_LINE = 36;

// East Asian Wide and Fullwidth blocks: CJK, kana, Hangul, full-width forms,
// the common emoji blocks.
const WIDE: ReadonlyArray<readonly [number, number]> = [
  [0x1100, 0x115f],
  [0x2e80, 0x303e],
  [0x3041, 0x33ff],
  [0x3400, 0x4dbf],
  [0x4e00, 0x9fff],
  [0xa000, 0xa4cf],
  [0xa960, 0xa97f],
  [0xac00, 0xd7a3],
  [0xf900, 0xfaff],
  [0xfe10, 0xfe19],
  [0xfe30, 0xfe6f],
  [0xff00, 0xff60],
  [0xffe0, 0xffe6],
  [0x1f300, 0x1f64f],
  [0x1f900, 0x1f9ff],
  [0x20000, 0x2fffd],
  [0x30000, 0x3fffd],
];

export function isWide(codePoint: number): boolean {
  return WIDE.some(([first, last]) => codePoint >= first && codePoint <= last);
}

function columns(piece: string): number {
  let sum = 0;
  for (const ch of piece) sum += isWide(ch.codePointAt(0) ?? 0) ? 2 : 1;
  return sum;
}

/** The estimated card height for a text, before it is drawn. */
export function overlayHeightForText(text: string): number {
  if (isBlank(text)) return COMPACT_CARD_HEIGHT;
  // Every piece between line feeds counts, the empty one after a final line
  // feed too; one carriage return ending a piece is not counted.
  const lines = text.split("\n").reduce((sum, piece) => {
    const line = piece.endsWith("\r") ? piece.slice(0, -1) : piece;
    return sum + Math.max(1, Math.ceil(columns(line) / COLUMNS_PER_LINE));
  }, 0);
  return Math.min(MAX_CARD_HEIGHT, LINE_BASE + LINE_HEIGHT * lines);
}

export const clampCardHeight = (height: number) =>
  Math.min(MAX_CARD_HEIGHT, Math.max(COMPACT_CARD_HEIGHT, Math.ceil(height)));

/**
 * The height the compact card needs for what it holds now: its natural
 * height, measured by letting it size itself for one layout pass (no paint
 * happens in between). Null where nothing is laid out.
 */
export function measureCardHeight(card: HTMLElement): number | null {
  const held = card.style.height;
  card.style.height = "auto";
  const natural = card.getBoundingClientRect().height;
  card.style.height = held;
  return natural > 0 ? clampCardHeight(natural) : null;
}
