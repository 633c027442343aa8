// Browser-preview mode: what the wrappers answer when the page runs in an
// ordinary browser. Settings live in local storage; for API keys only a
// presence marker is kept in session storage, never the key.
import {
  BUILTIN_PROOFREADING_MODE,
  DEFAULT_PROOFREADING_PROMPT,
  LEGACY_PROOFREADING_PROMPT,
  WHISPER_MODEL_CATALOGUE,
  builtinModes,
  nativeDefaultSettings,
  perApiKey,
} from "../constants";
import type { AppSettings, Platform, ProofreadingMode, SecretProvider, SecretStatus, WhisperModelInfo } from "./types";

export const SETTINGS_KEY = "orvane-settings";
export const LEGACY_SETTINGS_KEY = "tarnwick-settings";
export const SECRET_MARKER = "stored";
export const MODEL_NOT_FOUND = "モデルが見つかりません。";
export const MIGRATED_MAIN_MODE_NAME = "既存のテキスト補正";
export const LEGACY_PASTE_MODE_ID = "legacy-paste";
export const LEGACY_PASTE_MODE_NAME = "貼り付け用（既存）";

export function secretKey(provider: SecretProvider | string): string {
  return `secret-${provider}`;
}

function platformString(): string {
  return typeof navigator === "undefined" ? "" : String(navigator.platform ?? "").toLowerCase();
}

export function platformFromString(value: string): Platform {
  const lower = value.toLowerCase();
  if (lower.includes("mac")) return "macos";
  if (lower.includes("win")) return "windows";
  if (lower.includes("linux")) return "linux";
  return "unknown";
}

export function previewPlatform(): Platform {
  return platformFromString(platformString());
}

export function buildBrowserDefaultSettings(platform: string): AppSettings {
  const settings = nativeDefaultSettings();
  const mac = platform.toLowerCase().includes("mac");
  settings.shortcut = mac ? "Command+Shift+M" : "Control+Shift+M";
  settings.pasteShortcut = mac ? "Command+Shift+P" : "Control+Super";
  settings.proofreadingPrompt = DEFAULT_PROOFREADING_PROMPT;
  settings.pasteProofreadingPrompt = DEFAULT_PROOFREADING_PROMPT;
  settings.proofreadingModes = builtinModes();
  settings.defaultProofreadingMode = BUILTIN_PROOFREADING_MODE.id;
  settings.pasteProofreadingMode = BUILTIN_PROOFREADING_MODE.id;
  return settings;
}

// Built once when the script loads; handed out as copies.
const BROWSER_DEFAULT_SETTINGS: AppSettings = buildBrowserDefaultSettings(platformString());

export function browserDefaultSettings(): AppSettings {
  return structuredClone(BROWSER_DEFAULT_SETTINGS);
}

type Loose = Record<string, unknown>;

function isRecord(value: unknown): value is Loose {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function orElse<T>(value: unknown, fallback: T): T {
  return value === undefined || value === null ? fallback : (value as T);
}

/** Lays a stored settings text over the defaults and carries older forms forward. */
export function migrateStoredSettings(text: string, defaults: AppSettings): AppSettings {
  const parsed: unknown = JSON.parse(text);
  const record: Loose = { ...(defaults as unknown as Loose), ...(isRecord(parsed) ? parsed : {}) };

  const mainPrompt = record.proofreadingPrompt;
  const pastePrompt = record.pasteProofreadingPrompt;
  if (record.proofreadingPrompt === LEGACY_PROOFREADING_PROMPT) record.proofreadingPrompt = DEFAULT_PROOFREADING_PROMPT;
  if (record.pasteProofreadingPrompt === LEGACY_PROOFREADING_PROMPT) {
    record.pasteProofreadingPrompt = DEFAULT_PROOFREADING_PROMPT;
  }

  const storedModes = Array.isArray(record.proofreadingModes) ? (record.proofreadingModes as unknown[]) : [];
  const sourceModes: unknown[] = storedModes.length === 0 ? builtinModes() : storedModes;
  const modes: ProofreadingMode[] = sourceModes.map((entry) => {
    const stored: Loose = isRecord(entry) ? entry : {};
    return {
      ...BUILTIN_PROOFREADING_MODE,
      ...stored,
      provider: orElse(stored.provider, record.proofreadingProvider as string),
      openrouterModel: orElse(stored.openrouterModel, record.openrouterProofreadingModel as string),
      compatibleBaseUrl: orElse(stored.compatibleBaseUrl, record.compatibleBaseUrl as string),
      compatibleModel: orElse(stored.compatibleModel, record.compatibleModel as string),
      compatibleHeaders: orElse(stored.compatibleHeaders, record.compatibleHeaders as string),
      reasoningEffort: orElse(stored.reasoningEffort, record.proofreadingReasoningEffort as string),
      useForPaste: orElse(stored.useForPaste, false),
      useForObsidian: orElse(stored.useForObsidian, false),
      outputMode: orElse(stored.outputMode, "paste"),
    } as ProofreadingMode;
  });

  if (modes.length === 1 && modes[0].id === BUILTIN_PROOFREADING_MODE.id && modes[0].prompt === DEFAULT_PROOFREADING_PROMPT) {
    const isCustom = (prompt: unknown) =>
      prompt !== LEGACY_PROOFREADING_PROMPT && prompt !== DEFAULT_PROOFREADING_PROMPT;
    const customMain = isCustom(mainPrompt);
    const customPaste = isCustom(pastePrompt);
    if (customMain) {
      modes[0] = { ...modes[0], name: MIGRATED_MAIN_MODE_NAME, prompt: mainPrompt as string };
    }
    const pasteModePrompt = customPaste ? (pastePrompt as string) : DEFAULT_PROOFREADING_PROMPT;
    if (pasteModePrompt !== modes[0].prompt) {
      modes.push({ ...modes[0], id: LEGACY_PASTE_MODE_ID, name: LEGACY_PASTE_MODE_NAME, prompt: pasteModePrompt });
      record.pasteProofreadingMode = LEGACY_PASTE_MODE_ID;
    }
  }
  record.proofreadingModes = modes;

  if (!modes.some((mode) => mode.id === record.defaultProofreadingMode)) record.defaultProofreadingMode = modes[0].id;
  if (!modes.some((mode) => mode.id === record.pasteProofreadingMode)) record.pasteProofreadingMode = modes[0].id;
  return record as unknown as AppSettings;
}

function present(text: string | null): text is string {
  return text !== null && text !== "";
}

export function readPreviewSettings(storage: Storage = localStorage): AppSettings {
  const current = storage.getItem(SETTINGS_KEY);
  const earlier = storage.getItem(LEGACY_SETTINGS_KEY);
  const chosen = present(current) ? current : earlier;
  if (!present(current) && present(earlier)) storage.setItem(SETTINGS_KEY, earlier);
  if (!present(chosen)) return browserDefaultSettings();
  try {
    return migrateStoredSettings(chosen, browserDefaultSettings());
  } catch (error) {
    // The stored text stays as it is; the caller sees the parser's own words.
    throw error instanceof Error ? error.message : String(error);
  }
}

export function writePreviewSettings(settings: AppSettings, storage: Storage = localStorage): void {
  storage.setItem(SETTINGS_KEY, JSON.stringify(settings));
}

export function previewModels(): WhisperModelInfo[] {
  return WHISPER_MODEL_CATALOGUE.map((row) => ({
    id: row.id,
    label: row.label,
    fileName: `ggml-${row.id}.bin`,
    size: row.size,
    downloaded: false,
  }));
}

export function previewModel(modelId: string, downloaded: boolean): WhisperModelInfo {
  const row = previewModels().find((model) => model.id === modelId);
  if (!row) throw MODEL_NOT_FOUND;
  return { ...row, downloaded };
}

export function markSecretStored(provider: string, storage: Storage = sessionStorage): void {
  storage.setItem(secretKey(provider), SECRET_MARKER);
}

export function previewSecretStatus(storage: Storage = sessionStorage): SecretStatus {
  return perApiKey((provider) => present(storage.getItem(secretKey(provider))));
}
