// Card height for a text, in px. The native side sizes the paste-ready window
// by the same rule, so both must agree line for line.
export const COMPACT_CARD_HEIGHT = 73;
export const MAX_CARD_HEIGHT = 220;
const LINE_BASE = 76;
const LINE_HEIGHT = 17;
const CHARS_PER_LINE = 20;

export function overlayHeightForText(text: string): number {
  if (text.trim() === "") return COMPACT_CARD_HEIGHT;
  // String length counts UTF-16 code units, as the rule wants.
  const lines = text
    .split(/\r?\n/)
    .reduce((sum, piece) => sum + Math.max(1, Math.ceil(piece.length / CHARS_PER_LINE)), 0);
  return Math.min(MAX_CARD_HEIGHT, LINE_BASE + LINE_HEIGHT * lines);
}
