// The shortcut recorder's key handling as plain transitions, so the key
// sequences can be checked without a page. Keys are physical codes.
import { formatShortcut, keyNameFromCode, modifierName, MODIFIER_CODES } from "./format";

export interface RecorderState {
  recording: boolean;
  message: string;
  shown: string[];
  /** Modifier codes held now, in the order they went down. */
  held: string[];
}

export interface RecorderStep {
  state: RecorderState;
  /** A shortcut text to hand to the change handler. */
  commit?: string;
}

export const IDLE_RECORDER: RecorderState = { recording: false, message: "", shown: [], held: [] };
export const RECORDING_START: RecorderState = { recording: true, message: "", shown: [], held: [] };

export const TOO_MANY_KEYS = "ショートカットは最大4キーまでです。";
export const NEED_NORMAL_KEY = "通常キーを1つ追加してください。";
export const NEED_MODIFIER = "修飾キーを1つ以上含めてください。";

// The one modifier-only chord the native keyboard hook serves.
const MODIFIER_ONLY_CHORD = ["Control", "Super"];

export function modifierOnlyRefusal(platform: string): string {
  return `修飾キーだけのショートカットは ${formatShortcut(MODIFIER_ONLY_CHORD.join("+"), platform)} のみ使えます。`;
}

/** One name per modifier, however many physical keys of it are held (two Control keys are one "Control"). */
function heldNames(held: readonly string[], platform: string): string[] {
  const names: string[] = [];
  for (const code of held) {
    const name = modifierName(code, platform);
    if (name !== null && !names.includes(name)) names.push(name);
  }
  return names;
}

function commit(state: RecorderState, names: string[]): RecorderStep {
  if (names.length < 2 || names.length > 4) return { state };
  return { state: IDLE_RECORDER, commit: names.join("+") };
}

export function recorderKeyDown(state: RecorderState, code: string, platform: string): RecorderStep {
  if (!state.recording) return { state };
  if (code === "Escape") return { state: IDLE_RECORDER };
  if (MODIFIER_CODES.has(code)) {
    const held = state.held.includes(code) ? state.held : [...state.held, code];
    const names = heldNames(held, platform);
    if (names.length > 4) return { state: { ...state, held, message: TOO_MANY_KEYS } };
    return { state: { ...state, held, shown: names } };
  }
  const key = keyNameFromCode(code);
  if (key === null) return { state: { ...state, message: NEED_NORMAL_KEY } };
  if (state.held.length === 0) return { state: { ...state, message: NEED_MODIFIER } };
  const names = [...heldNames(state.held, platform), key];
  if (names.length > 4) return { state: { ...state, shown: [], message: TOO_MANY_KEYS } };
  return commit(state, names);
}

export function recorderKeyUp(state: RecorderState, code: string, platform: string): RecorderStep {
  if (!state.recording || !MODIFIER_CODES.has(code)) return { state };
  const held = state.held.filter((c) => c !== code);
  const next = { ...state, held };
  if (held.length > 0 || state.shown.length < 2) return { state: next };
  const chord = [...state.shown].sort().join("+");
  if (chord !== [...MODIFIER_ONLY_CHORD].sort().join("+")) {
    return { state: { ...next, message: modifierOnlyRefusal(platform) } };
  }
  return commit(next, MODIFIER_ONLY_CHORD);
}
