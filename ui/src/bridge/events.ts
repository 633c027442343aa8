// One subscription wrapper per native event. Subscriptions name no target, so
// an event addressed to any window reaches every subscriber. In browser
// preview nothing is ever delivered and the unsubscribe does nothing.
import { inShell, listenNative, type Unsubscribe } from "./native";
import type { AppSettings, AudioLevel, CapturePayload, DownloadProgress, DragTokenState, UpdateStatus } from "./types";

export type { Unsubscribe } from "./native";

function subscribe<T>(event: string, callback: (payload: T) => void): Promise<Unsubscribe> {
  if (!inShell) return Promise.resolve(() => {});
  return listenNative<T>(event, callback);
}

export const onCaptureState = (callback: (payload: CapturePayload) => void) => subscribe("capture-state", callback);
export const onAudioLevel = (callback: (payload: AudioLevel) => void) => subscribe("audio-level", callback);
export const onSettingsUpdated = (callback: (payload: AppSettings) => void) => subscribe("settings-updated", callback);
export const onDragTokenState = (callback: (payload: DragTokenState) => void) => subscribe("drag-token-state", callback);
export const onDownloadProgress = (callback: (payload: DownloadProgress) => void) =>
  subscribe("download-progress", callback);
export const onUpdateStatus = (callback: (payload: UpdateStatus) => void) => subscribe("update-status", callback);
export const onUpdateProgress = (callback: (payload: number) => void) => subscribe("update-progress", callback);
