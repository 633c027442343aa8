// The constants this page shares with the native side. Their one source is
// common/constants.json; nothing here restates them.
import shared from "../../common/constants.json";
import type { AppSettings, ProofreadingMode, SecretProvider, UpdateStatus, WhisperModelEntry } from "./bridge/types";

export const LOCAL_BASE_URL: string = shared.localBaseUrl;
export const DEFAULT_PROOFREADING_PROMPT: string = shared.defaultProofreadingPrompt;
export const LEGACY_PROOFREADING_PROMPT: string = shared.legacyProofreadingPrompt;
export const BUILTIN_PROOFREADING_MODE: Readonly<ProofreadingMode> = Object.freeze({
  ...(shared.builtinProofreadingMode as ProofreadingMode),
});
export const WHISPER_MODEL_CATALOGUE: readonly WhisperModelEntry[] = Object.freeze(
  shared.whisperModels.map((row) => Object.freeze({ id: row.id, label: row.label, size: row.size })),
);

/** A provider as settings records name it and lists show it. */
export interface ProviderEntry {
  readonly id: string;
  readonly label: string;
}
/** A stored API key: the id `save_secret` takes and the status names, and whose key it is. */
export interface ApiKeyEntry {
  readonly id: SecretProvider;
  readonly label: string;
}
const entries = <T extends object>(rows: readonly T[]): readonly Readonly<T>[] =>
  Object.freeze(rows.map((row) => Object.freeze({ ...row })));
export const TRANSCRIPTION_PROVIDERS: readonly ProviderEntry[] = entries(shared.transcriptionProviders);
export const CORRECTION_PROVIDERS: readonly ProviderEntry[] = entries(shared.correctionProviders);
export const API_KEYS: readonly ApiKeyEntry[] = entries(
  shared.apiKeys.map(({ id, label }) => ({ id: id as SecretProvider, label })),
);

/** One value per API key, in the shared list's order. */
export function perApiKey<T>(value: (id: SecretProvider) => T): Record<SecretProvider, T> {
  return Object.fromEntries(API_KEYS.map((key) => [key.id, value(key.id)])) as Record<SecretProvider, T>;
}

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
