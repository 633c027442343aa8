// The constants this page shares with the native side. Their one source is
// common/constants.json; nothing here restates them.
import shared from "../../common/constants.json";
import type { AppSettings, ProofreadingMode, UpdateStatus, WhisperModelEntry } from "./bridge/types";

export const LOCAL_BASE_URL: string = shared.localBaseUrl;
export const DEFAULT_PROOFREADING_PROMPT: string = shared.defaultProofreadingPrompt;
export const LEGACY_PROOFREADING_PROMPT: string = shared.legacyProofreadingPrompt;
export const BUILTIN_PROOFREADING_MODE: Readonly<ProofreadingMode> = Object.freeze({
  ...(shared.builtinProofreadingMode as ProofreadingMode),
});
export const WHISPER_MODEL_CATALOGUE: readonly WhisperModelEntry[] = Object.freeze(
  shared.whisperModels.map((row) => Object.freeze({ id: row.id, label: row.label, size: row.size })),
);
// The native default record; callers get copies, never this object.
const NATIVE_DEFAULT_SETTINGS = shared.defaultSettings as AppSettings;

export function builtinModes(): ProofreadingMode[] {
  return [{ ...BUILTIN_PROOFREADING_MODE }];
}

export function nativeDefaultSettings(): AppSettings {
  return structuredClone(NATIVE_DEFAULT_SETTINGS);
}

export const NO_UPDATE_STATUS: Readonly<UpdateStatus> = Object.freeze({
  state: "none",
  version: null,
  notes: null,
  progress: null,
  error: null,
});

export const DEFAULT_MICROPHONE_LABEL = "システム既定のマイク";
export const PREVIEW_OBSIDIAN_FOLDER = "C:\\Users\\you\\Documents\\Obsidian\\Daily";
export const PREVIEW_SOUNDS_FOLDER = "C:\\Users\\you\\AppData\\Roaming\\app.orvane.desktop\\sounds";
