// Records that cross the page/shell boundary, with the native side's camelCase keys.

export interface ProofreadingMode {
  id: string;
  name: string;
  prompt: string;
  shortcut: string;
  includeClipboard: boolean;
  provider: string;
  openrouterModel: string;
  compatibleBaseUrl: string;
  compatibleModel: string;
  compatibleHeaders: string;
  reasoningEffort: string;
  useForPaste: boolean;
  useForObsidian: boolean;
  outputMode: string;
}

export interface AppSettings {
  shortcut: string;
  pasteShortcut: string;
  inputMode: string;
  pasteInputMode: string;
  pasteDeliveryMode: string;
  pasteAutoPasteOnFocus: boolean;
  pasteDragDropEnabled: boolean;
  microphoneDevice: string;
  transcriptionProvider: string;
  transcriptionModel: string;
  transcriptionLanguage: string;
  sonioxModel: string;
  sonioxMode: string;
  sonioxEndMarker: string;
  whisperModel: string;
  whisperCppBinary: string;
  whisperCppModel: string;
  proofreadingEnabled: boolean;
  proofreadingProvider: string;
  openrouterProofreadingModel: string;
  proofreadingReasoningEffort: string;
  compatibleBaseUrl: string;
  compatibleModel: string;
  compatibleHeaders: string;
  proofreadingPrompt: string;
  proofreadingModes: ProofreadingMode[];
  defaultProofreadingMode: string;
  pasteProofreadingMode: string;
  pasteProofreadingEnabled: boolean;
  pasteProofreadingProvider: string;
  pasteOpenrouterProofreadingModel: string;
  pasteProofreadingReasoningEffort: string;
  pasteCompatibleBaseUrl: string;
  pasteCompatibleModel: string;
  pasteCompatibleHeaders: string;
  pasteProofreadingPrompt: string;
  obsidianFolder: string;
  includeTime: boolean;
  noteFormat: string;
  autostart: boolean;
  accentColor: string;
  customAccentColor: string;
  soundEffects: boolean;
  soundEffectsVolume: number;
  soundEffectsCustomStart: string | null;
  soundEffectsCustomStop: string | null;
  historyEnabled: boolean;
}

export type CapturePhase =
  | "idle"
  | "recording"
  | "transcribing"
  | "proofreading"
  | "pasting"
  | "paste-ready"
  | "review"
  | "displayed"
  | "saved"
  | "rejected"
  | "error";

export type ManualReason = "no-target" | "inspection-unavailable" | "paste-failed" | "unsupported";

export interface CapturePayload {
  // Typed loosely: the view must cope with a phase value it does not know.
  phase: CapturePhase | (string & {});
  text?: string;
  fileName?: string;
  message?: string;
  proofreadingApplied?: boolean;
  manualReason?: ManualReason | (string & {});
  autoPasteOnFocus?: boolean;
  dragDropEnabled?: boolean;
  /** The overlay show the card belongs to; absent on updates of the card on screen. */
  generation?: number;
}

export interface AudioLevel {
  rms: number;
  peak: number;
}

export interface DragTokenState {
  accentColor?: string;
  customAccentColor?: string;
}

export interface WhisperModelEntry {
  id: string;
  label: string;
  size: string;
}

export interface WhisperModelInfo {
  id: string;
  label: string;
  fileName: string;
  size: string;
  downloaded: boolean;
}

export interface WhisperBackendStatus {
  downloaded: boolean;
  bundled: boolean;
  sizeBytes: number;
  /** False when this build has no back end to fetch for its platform. */
  offered?: boolean;
}

export interface DownloadProgress {
  kind: "model" | "backend" | (string & {});
  id: string;
  fileName: string;
  phase: "starting" | "downloading" | "installing" | "completed" | "error" | (string & {});
  downloadedBytes: number;
  totalBytes: number | null;
  error: string | null;
}

export interface HistoryEntry {
  id: string;
  timestamp: string;
  target: string;
  text: string;
  proofreadingApplied?: boolean;
  fileName?: string;
}

/**
 * An id of the API keys that common/constants.json lists. A JSON import carries no literal types, so
 * the ids are spelled here once; constants.test.ts fails while the two differ.
 */
export type SecretProvider = "openrouter" | "compatible" | "soniox";

/** Whether each API key of that list is stored. */
export type SecretStatus = Record<SecretProvider, boolean>;

export interface SoundEffectsLibrary {
  folder: string;
  files: string[];
}

export type UpdateState = "none" | "available" | "downloading" | "downloaded" | "installing" | "error";

export interface UpdateStatus {
  state: UpdateState | (string & {});
  version: string | null;
  notes: string | null;
  progress: number | null;
  error: string | null;
}

export type SoundKind = "start" | "stop";

export type PasteDragOutcome = "dropped" | "cancelled";

export type Platform = "windows" | "macos" | "linux" | "unknown";
