import type {
  AppSettings,
  DownloadProgress,
  HistoryEntry,
  ProofreadingMode,
  SecretProvider,
  SecretStatus,
  SoundEffectsLibrary,
  UpdateStatus,
  WhisperBackendStatus,
  WhisperModelInfo,
} from "../bridge";
import type { LicenseEntry } from "./licenses";
import type { KeyInputs } from "./secretInputs";

/** What the window hands to its sections: its state and its operations. */
export interface SectionProps {
  settings: AppSettings;
  platform: string;
  updateSetting: <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => void;
  chooseAccentColor: (name: string) => void;
  setCustomAccentColor: (text: string) => void;
  soundLibrary: SoundEffectsLibrary | null;
  reloadSoundLibrary: () => void;
  updateStatus: UpdateStatus;
  notesShown: boolean;
  showNotes: () => void;
  audioDevices: string[];
  modelList: WhisperModelInfo[];
  backendStatus: WhisperBackendStatus;
  secretStatus: SecretStatus;
  keyInputs: KeyInputs;
  editSecretInput: (provider: SecretProvider, text: string) => void;
  commitSecretInput: (provider: SecretProvider, text: string) => void;
  downloadingModelId: string | null;
  downloadBusy: boolean;
  deletingModelId: string | null;
  backendDeleting: boolean;
  openDownloadDialog: () => void;
  deleteSelectedModel: () => void;
  deleteBackend: () => void;
  updateMode: (id: string, changes: Partial<ProofreadingMode>) => void;
  makeModeDefault: (target: "obsidian" | "paste", id: string) => void;
  addMode: () => string;
  openModeDialog: (id: string) => void;
  historyEntries: HistoryEntry[] | null;
  historyError: string;
  copiedEntryId: string | null;
  copyHistoryText: (entry: HistoryEntry) => void;
  removeHistoryEntry: (id: string) => void;
  clearAllHistory: () => void;
  pickObsidianFolder: () => void;
  openLicenseDialog: (entry: LicenseEntry) => void;
}

export interface DownloadState {
  downloadTarget: WhisperModelInfo | null;
  lastProgress: DownloadProgress | null;
  downloadError: string;
  downloadBusy: boolean;
}
