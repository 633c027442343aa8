import { isBlank } from "../text";

// Card height for a text, in px. The native side sizes the paste-ready window
// by the same rule, so both must agree line for line.
export const COMPACT_CARD_HEIGHT = 73;
export const MAX_CARD_HEIGHT = 220;
const LINE_BASE = 76;
const LINE_HEIGHT = 17;
const CHARS_PER_LINE = 20;

export function overlayHeightForText(text: string): number {
  if (isBlank(text)) return COMPACT_CARD_HEIGHT;
  // Every piece between line feeds counts, the empty one after a final line
  // feed too; one carriage return ending a piece is not counted. Length is in
  // UTF-16 code units, as the rule wants.
  const lines = text.split("\n").reduce((sum, piece) => {
    const units = piece.endsWith("\r") ? piece.length - 1 : piece.length;
    return sum + Math.max(1, Math.ceil(units / CHARS_PER_LINE));
  }, 0);
  return Math.min(MAX_CARD_HEIGHT, LINE_BASE + LINE_HEIGHT * lines);
}
