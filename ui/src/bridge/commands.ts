// One wrapper per native command. Inside the shell each sends its arguments and
// passes the reply (or the error text) through unchanged; in browser preview it
// answers from local data or does nothing.
import { DEFAULT_MICROPHONE_LABEL, NO_UPDATE_STATUS, PREVIEW_OBSIDIAN_FOLDER, PREVIEW_SOUNDS_FOLDER } from "../constants";
import { trimWhiteSpace } from "../text";
import { inShell, invokeNative } from "./native";
import {
  markSecretStored,
  previewModel,
  previewModels,
  previewPlatform,
  previewSecretStatus,
  readPreviewSettings,
  writePreviewSettings,
} from "./preview";
import type {
  AppSettings,
  HistoryEntry,
  PasteDragOutcome,
  SecretProvider,
  SecretStatus,
  SoundEffectsLibrary,
  SoundKind,
  UpdateStatus,
  WhisperBackendStatus,
  WhisperModelInfo,
} from "./types";

async function none(command: string, args?: Record<string, unknown>): Promise<void> {
  if (!inShell) return;
  await invokeNative<unknown>(command, args);
}

const NO_BACKEND: WhisperBackendStatus = { downloaded: false, bundled: false, sizeBytes: 0 };

export async function getSettings(): Promise<AppSettings> {
  return inShell ? invokeNative<AppSettings>("get_settings") : readPreviewSettings();
}

export async function saveSettings(settings: AppSettings): Promise<void> {
  if (inShell) {
    await invokeNative<unknown>("save_settings", { settings });
    return;
  }
  writePreviewSettings(settings);
}

export async function getPlatform(): Promise<string> {
  return inShell ? invokeNative<string>("get_platform") : previewPlatform();
}

export async function listAudioDevices(): Promise<string[]> {
  return inShell ? invokeNative<string[]>("list_audio_devices") : [DEFAULT_MICROPHONE_LABEL];
}

export async function listWhisperModels(): Promise<WhisperModelInfo[]> {
  return inShell ? invokeNative<WhisperModelInfo[]>("list_whisper_models") : previewModels();
}

export async function downloadWhisperModel(modelId: string): Promise<WhisperModelInfo> {
  return inShell
    ? invokeNative<WhisperModelInfo>("download_whisper_model", { modelId })
    : previewModel(modelId, true);
}

export async function deleteWhisperModel(modelId: string): Promise<WhisperModelInfo> {
  return inShell
    ? invokeNative<WhisperModelInfo>("delete_whisper_model", { modelId })
    : previewModel(modelId, false);
}

export async function whisperBackendStatus(): Promise<WhisperBackendStatus> {
  return inShell ? invokeNative<WhisperBackendStatus>("whisper_backend_status") : { ...NO_BACKEND };
}

export async function deleteWhisperBackend(): Promise<WhisperBackendStatus> {
  return inShell ? invokeNative<WhisperBackendStatus>("delete_whisper_backend") : { ...NO_BACKEND };
}

export async function pickObsidianFolder(): Promise<string | null> {
  return inShell ? invokeNative<string | null>("pick_obsidian_folder") : PREVIEW_OBSIDIAN_FOLDER;
}

export async function openWhisperModelFolder(path?: string | null): Promise<void> {
  const trimmed = trimWhiteSpace(path ?? "");
  await none("open_whisper_model_folder", { path: trimmed === "" ? null : trimmed });
}

export async function getSoundEffectsLibrary(): Promise<SoundEffectsLibrary> {
  return inShell
    ? invokeNative<SoundEffectsLibrary>("get_sound_effects_library")
    : { folder: PREVIEW_SOUNDS_FOLDER, files: [] };
}

export async function openSoundsFolder(): Promise<void> {
  await none("open_sounds_folder");
}

export async function previewSoundEffect(kind: SoundKind, fileName: string | null): Promise<void> {
  await none("preview_sound_effect", { kind, fileName });
}

export async function getUpdateStatus(): Promise<UpdateStatus> {
  return inShell ? invokeNative<UpdateStatus>("get_update_status") : { ...NO_UPDATE_STATUS };
}

export async function downloadUpdate(): Promise<void> {
  await none("download_update");
}

export async function installUpdate(): Promise<void> {
  await none("install_update");
}

/** A value of blanks sends and stores nothing, in both modes. */
export async function saveSecret(key: SecretProvider, value: string): Promise<void> {
  const trimmed = trimWhiteSpace(value);
  if (trimmed === "") return;
  if (inShell) {
    await invokeNative<unknown>("save_secret", { key, value: trimmed });
    return;
  }
  markSecretStored(key);
}

export async function getSecretStatus(): Promise<SecretStatus> {
  return inShell ? invokeNative<SecretStatus>("get_secret_status") : previewSecretStatus();
}

export async function rejectPending(): Promise<void> {
  await none("reject_pending");
}

export async function updatePendingText(text: string): Promise<void> {
  await none("update_pending_text", { text });
}

export async function approvePendingWithText(text: string): Promise<void> {
  await none("approve_pending_with_text", { text });
}

/** Closes the card of the show `generation`; a newer card is left alone. */
export async function dismissOverlay(generation: number): Promise<void> {
  await none("dismiss_overlay", { generation });
}

/** The view holds the card of the show `generation`: its window may come up. */
export async function captureCardReady(generation: number): Promise<void> {
  await none("capture_card_ready", { generation });
}

/**
 * The card of the show `generation` is drawn, in a page `width` × `height` CSS
 * pixels. False when that frame does not bring the card on screen (the window
 * is still taking its size): the card counts as shown from a later one.
 */
export async function captureCardDrawn(generation: number, width: number, height: number): Promise<boolean> {
  if (!inShell) return true;
  return (await invokeNative<unknown>("capture_card_drawn", { generation, width, height })) !== false;
}

export async function completePendingPaste(): Promise<void> {
  await none("complete_pending_paste");
}

export async function startPendingPasteDrag(accentColor: string, customAccentColor: string): Promise<PasteDragOutcome> {
  return inShell
    ? invokeNative<PasteDragOutcome>("start_pending_paste_drag", { accentColor, customAccentColor })
    : "cancelled";
}

export async function dragTokenSupported(): Promise<boolean> {
  return inShell ? invokeNative<boolean>("drag_token_supported") : false;
}

export async function resizeCaptureOverlay(height: number): Promise<void> {
  await none("resize_capture_overlay", { height });
}

export async function getHistory(): Promise<HistoryEntry[]> {
  return inShell ? invokeNative<HistoryEntry[]>("get_history") : [];
}

export async function deleteHistoryEntry(id: string): Promise<void> {
  await none("delete_history_entry", { id });
}

export async function clearHistory(): Promise<void> {
  await none("clear_history");
}
