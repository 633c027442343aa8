import { useCallback, useEffect, useRef, useState } from "react";
import { builtinModes, nativeDefaultSettings } from "../constants";
import { onSettingsUpdated, saveSettings, useSubscription, type AppSettings } from "../bridge";
import { SettingsSaver } from "./saveQueue";
import { mergeOutsideChange, stableText } from "./settingsMerge";

export const SAVE_DELAY_MS = 180;

export function initialSettings(): AppSettings {
  const settings = nativeDefaultSettings();
  settings.shortcut = "Control+Shift+M";
  settings.pasteShortcut = "Control+Super";
  settings.proofreadingModes = builtinModes();
  return settings;
}

/** The settings record being edited, as the sections see it. */
export interface SettingsDraft {
  /** The record of this render. */
  settings: AppSettings;
  /** The newest record, which may be ahead of this render's. */
  current: () => AppSettings;
  /** Takes a whole edited record and saves it after the delay. */
  apply: (record: AppSettings) => void;
  update: <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => void;
}

export interface SettingsDraftState extends SettingsDraft {
  /** Takes the record read at start-up; until then edits are shown but never saved. */
  takeLoaded: (record: AppSettings) => void;
}

/**
 * The window's settings record and its delayed save. `setError` (a state
 * setter, so stable) shows why a save failed and is cleared by the next edit.
 */
export function useSettingsDraft(setError: (text: string) => void): SettingsDraftState {
  const [working, setWorking] = useState<AppSettings>(initialSettings);
  const latest = useRef<AppSettings>(working);
  const loaded = useRef(false);
  // What the window last sent or loaded, and what the native side last said it holds.
  const lastSent = useRef<AppSettings | null>(null);
  const nativeBase = useRef<AppSettings | null>(null);
  const sentTexts = useRef<string[]>([]);
  const saver = useRef<SettingsSaver<AppSettings> | null>(null);

  useEffect(() => {
    saver.current = new SettingsSaver<AppSettings>({
      delayMs: SAVE_DELAY_MS,
      current: () => latest.current,
      save: saveSettings,
      onSent: (record) => {
        lastSent.current = record;
        sentTexts.current = [...sentTexts.current.slice(-7), stableText(record)];
      },
      onError: setError,
    });
    return () => saver.current?.dispose();
  }, [setError]);

  const apply = useCallback(
    (record: AppSettings) => {
      latest.current = record;
      setWorking(record);
      if (!loaded.current) return;
      setError("");
      saver.current?.schedule();
    },
    [setError],
  );

  const update = useCallback(
    <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => apply({ ...latest.current, [key]: value }),
    [apply],
  );

  const current = useCallback(() => latest.current, []);

  const takeLoaded = useCallback((record: AppSettings) => {
    latest.current = record;
    lastSent.current = record;
    nativeBase.current = record;
    loaded.current = true;
    setWorking(record);
  }, []);

  // The tray may change the correction mode while this window lives; take
  // such changes in, so the next save carries them instead of undoing them.
  useSubscription(onSettingsUpdated, (incoming: AppSettings) => {
    if (!loaded.current || incoming === null || typeof incoming !== "object") return;
    const text = stableText(incoming);
    const echo = sentTexts.current.indexOf(text);
    const base = nativeBase.current;
    nativeBase.current = incoming;
    if (echo >= 0) {
      sentTexts.current = sentTexts.current.slice(echo + 1);
      return;
    }
    if (!base || !lastSent.current) return;
    const merged = mergeOutsideChange(latest.current, lastSent.current, base, incoming);
    if (!merged) return;
    latest.current = merged;
    lastSent.current = { ...lastSent.current, ...pickChanged(merged, incoming) };
    setWorking(merged);
    // A save already on its way may still overwrite the change on the native side.
    if (saver.current?.busy()) saver.current.schedule();
  });

  return { settings: working, current, apply, update, takeLoaded };
}

/** The keys of `from` that `merged` took over, for the record of what the native side holds. */
function pickChanged(merged: AppSettings, from: AppSettings): Partial<AppSettings> {
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(merged) as Array<keyof AppSettings>) {
    if (stableText(merged[key]) === stableText(from[key])) out[key] = from[key];
  }
  return out as Partial<AppSettings>;
}
