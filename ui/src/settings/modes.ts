// Operations on the correction-mode list. Each takes the newest record and
// returns the next one (or null when nothing changes); the prompts mirrored
// into the record always follow the modes they name.
import type { AppSettings, ProofreadingMode } from "../bridge";
import { DEFAULT_PROOFREADING_PROMPT, LOCAL_BASE_URL } from "../constants";

export function updateModeIn(settings: AppSettings, id: string, changes: Partial<ProofreadingMode>): AppSettings {
  const modes = settings.proofreadingModes.map((mode) => (mode.id === id ? { ...mode, ...changes } : mode));
  const next: AppSettings = { ...settings, proofreadingModes: modes };
  const changed = modes.find((mode) => mode.id === id);
  if (!changed) return next;
  if (next.defaultProofreadingMode === id) next.proofreadingPrompt = changed.prompt;
  if (next.pasteProofreadingMode === id) next.pasteProofreadingPrompt = changed.prompt;
  if (changes.useForObsidian === false && next.defaultProofreadingMode === id) {
    const first = modes.find((mode) => mode.useForObsidian);
    next.defaultProofreadingMode = first ? first.id : "";
    if (first) next.proofreadingPrompt = first.prompt;
  }
  if (changes.useForPaste === false && next.pasteProofreadingMode === id) {
    const first = modes.find((mode) => mode.useForPaste);
    next.pasteProofreadingMode = first ? first.id : "";
    if (first) next.pasteProofreadingPrompt = first.prompt;
  }
  return next;
}

export function makeModeDefaultIn(settings: AppSettings, target: "obsidian" | "paste", id: string): AppSettings | null {
  const mode = settings.proofreadingModes.find((m) => m.id === id);
  if (!mode) return null;
  const flag = target === "obsidian" ? { useForObsidian: true } : { useForPaste: true };
  const modes = settings.proofreadingModes.map((m) => (m.id === id ? { ...m, ...flag } : m));
  return target === "obsidian"
    ? { ...settings, proofreadingModes: modes, defaultProofreadingMode: id, proofreadingPrompt: mode.prompt }
    : { ...settings, proofreadingModes: modes, pasteProofreadingMode: id, pasteProofreadingPrompt: mode.prompt };
}

export function newMode(now: number): ProofreadingMode {
  return {
    id: `mode-${Math.floor(now)}`,
    name: "新しいテキスト補正",
    prompt: DEFAULT_PROOFREADING_PROMPT,
    shortcut: "",
    includeClipboard: false,
    provider: "openrouter",
    openrouterModel: "openai/gpt-5.6-luna",
    compatibleBaseUrl: LOCAL_BASE_URL,
    compatibleModel: "",
    compatibleHeaders: "{}",
    reasoningEffort: "none",
    useForPaste: false,
    useForObsidian: false,
    outputMode: "paste",
  };
}

export function addModeTo(settings: AppSettings, now: number): { settings: AppSettings; id: string } {
  let mode = newMode(now);
  // Two adds within one millisecond must not share an id.
  for (let t = Math.floor(now) + 1; settings.proofreadingModes.some((m) => m.id === mode.id); t += 1) mode = newMode(t);
  return { settings: { ...settings, proofreadingModes: [...settings.proofreadingModes, mode] }, id: mode.id };
}

export function removeModeConfirmText(name: string): string {
  return `「${name}」を削除しますか？`;
}

export function removeModeFrom(
  settings: AppSettings,
  id: string,
  confirm: (text: string) => boolean,
): AppSettings | null {
  if (settings.proofreadingModes.length <= 1) return null;
  const mode = settings.proofreadingModes.find((m) => m.id === id);
  if (!mode) return null;
  if (!confirm(removeModeConfirmText(mode.name))) return null;
  const modes = settings.proofreadingModes.filter((m) => m.id !== id);
  const first = modes[0];
  const next: AppSettings = { ...settings, proofreadingModes: modes };
  if (next.defaultProofreadingMode === id) {
    next.defaultProofreadingMode = first.id;
    next.proofreadingPrompt = first.prompt;
  }
  if (next.pasteProofreadingMode === id) {
    next.pasteProofreadingMode = first.id;
    next.pasteProofreadingPrompt = first.prompt;
  }
  return next;
}
