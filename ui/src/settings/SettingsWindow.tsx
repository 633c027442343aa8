import { useCallback, useEffect, useRef, useState } from "react";
import {
  clearHistory,
  deleteHistoryEntry,
  deleteWhisperBackend,
  deleteWhisperModel,
  downloadWhisperModel,
  getHistory,
  getPlatform,
  getSecretStatus,
  getSettings,
  getSoundEffectsLibrary,
  getUpdateStatus,
  listAudioDevices,
  listWhisperModels,
  onDownloadProgress,
  onSettingsUpdated,
  onUpdateProgress,
  onUpdateStatus,
  pickObsidianFolder,
  saveSecret,
  saveSettings,
  useSubscription,
  whisperBackendStatus,
  type AppSettings,
  type DownloadProgress,
  type HistoryEntry,
  type ProofreadingMode,
  type SecretProvider,
  type SecretStatus,
  type SoundEffectsLibrary,
  type UpdateStatus,
  type WhisperBackendStatus,
  type WhisperModelInfo,
} from "../bridge";
import { accentStyle } from "../accent";
import { NO_UPDATE_STATUS, WHISPER_MODEL_CATALOGUE, builtinModes, nativeDefaultSettings } from "../constants";
import { Check, CircleHelp, Clipboard, History, MicVocal, Settings2 } from "../icons";
import { AboutSection, LicenseDialog } from "./AboutSection";
import { AudioSection } from "./AudioSection";
import { FALLBACK_CUSTOM_ACCENT, GeneralSection } from "./GeneralSection";
import { HistorySection } from "./HistorySection";
import type { LicenseEntry } from "./licenses";
import { ModeDialog } from "./ModeDialog";
import { ModelDownloadDialog } from "./ModelDownloadDialog";
import { addModeTo, makeModeDefaultIn, removeModeFrom, updateModeIn } from "./modes";
import { ObsidianIcon } from "./ObsidianIcon";
import { ObsidianSection } from "./ObsidianSection";
import { PasteSection } from "./PasteSection";
import { errorText, SettingsSaver } from "./saveQueue";
import { EMPTY_KEY_INPUTS, SecretInputs, type KeyInputs } from "./secretInputs";
import type { SectionProps } from "./sectionProps";
import { mergeOutsideChange, stableText } from "./settingsMerge";
import { startupFailureText, type StartupRequest } from "./startup";
import { TextCorrectionSection } from "./TextCorrectionSection";
import { WindowTitleBar } from "./WindowTitleBar";
import "./settings.css";

export const SAVE_DELAY_MS = 180;
export const KEY_SAVE_DELAY_MS = 450;
export const COPIED_MARK_MS = 1500;

export type SectionId = "general" | "audio" | "textCorrection" | "paste" | "obsidian" | "history" | "about";

type IconComponent = (props: { size?: number; strokeWidth?: number; "aria-hidden"?: boolean | "true" }) => React.ReactNode;

export const settingsSections: ReadonlyArray<{ id: SectionId; label: string; icon: IconComponent; headingId: string }> = [
  { id: "general", label: "一般", icon: Settings2, headingId: "general-title" },
  { id: "audio", label: "音声入力", icon: MicVocal, headingId: "audio-title" },
  { id: "textCorrection", label: "テキスト補正", icon: Settings2, headingId: "text-correction-title" },
  { id: "paste", label: "貼り付け", icon: Clipboard, headingId: "paste-title" },
  { id: "obsidian", label: "Obsidian", icon: ObsidianIcon, headingId: "obsidian-title" },
  { id: "history", label: "録音履歴", icon: History, headingId: "history-title" },
  { id: "about", label: "このアプリについて", icon: CircleHelp, headingId: "about-title" },
];

export function initialSettings(): AppSettings {
  const settings = nativeDefaultSettings();
  settings.shortcut = "Control+Shift+M";
  settings.pasteShortcut = "Control+Super";
  settings.proofreadingModes = builtinModes();
  return settings;
}

function catalogueModels(): WhisperModelInfo[] {
  return WHISPER_MODEL_CATALOGUE.map((m) => ({ id: m.id, label: m.label, size: m.size, fileName: `ggml-${m.id}.bin`, downloaded: false }));
}

const NO_BACKEND: WhisperBackendStatus = { downloaded: false, bundled: false, sizeBytes: 0 };
const NO_SECRETS: SecretStatus = { openrouter: false, compatible: false, soniox: false };
const ignore = () => {};

/** The last progress record of a model download, with the byte counts of the one before it. */
function modelDownloadEnd(
  previous: DownloadProgress | null,
  model: { id: string; fileName: string },
  phase: "completed" | "error",
  error: string | null,
): DownloadProgress {
  return {
    kind: "model",
    id: model.id,
    fileName: model.fileName,
    phase,
    downloadedBytes: previous?.downloadedBytes ?? 0,
    totalBytes: previous ? previous.totalBytes : null,
    error,
  };
}

export function SettingsWindow() {
  const [working, setWorking] = useState<AppSettings>(initialSettings);
  const latest = useRef<AppSettings>(working);
  const loaded = useRef(false);
  // What the window last sent or loaded, and what the native side last said it holds.
  const lastSent = useRef<AppSettings | null>(null);
  const nativeBase = useRef<AppSettings | null>(null);
  const sentTexts = useRef<string[]>([]);
  const saver = useRef<SettingsSaver<AppSettings> | null>(null);
  const secrets = useRef<SecretInputs | null>(null);

  const [platform, setPlatform] = useState("unknown");
  const [activeSection, setActiveSection] = useState<SectionId>("general");
  const [audioDevices, setAudioDevices] = useState<string[]>([]);
  const [modelList, setModelList] = useState<WhisperModelInfo[]>(catalogueModels);
  const [backendStatus, setBackendStatus] = useState<WhisperBackendStatus>(NO_BACKEND);
  const [secretStatus, setSecretStatus] = useState<SecretStatus>(NO_SECRETS);
  const [keyInputs, setKeyInputs] = useState<KeyInputs>(EMPTY_KEY_INPUTS);
  const [errorMessage, setErrorMessage] = useState("");
  const [soundLibrary, setSoundLibrary] = useState<SoundEffectsLibrary | null>(null);
  const [updateStatus, setUpdateStatus] = useState<UpdateStatus>({ ...NO_UPDATE_STATUS });
  const [notesShown, setNotesShown] = useState(false);
  const [historyEntries, setHistoryEntries] = useState<HistoryEntry[] | null>(null);
  const [historyError, setHistoryError] = useState("");
  const [copiedEntryId, setCopiedEntryId] = useState<string | null>(null);
  const copiedRef = useRef<string | null>(null);
  const [downloadingModelId, setDownloadingModelId] = useState<string | null>(null);
  const [downloadTarget, setDownloadTarget] = useState<WhisperModelInfo | null>(null);
  const [lastProgress, setLastProgress] = useState<DownloadProgress | null>(null);
  const [downloadError, setDownloadError] = useState("");
  const [downloadBusy, setDownloadBusy] = useState(false);
  const [deletingModelId, setDeletingModelId] = useState<string | null>(null);
  const [backendDeleting, setBackendDeleting] = useState(false);
  const [licenseEntry, setLicenseEntry] = useState<LicenseEntry | null>(null);
  const [licenseOpen, setLicenseOpen] = useState(false);
  const [openModeId, setOpenModeId] = useState<string | null>(null);

  // Mirrors for handlers that run outside a render (events, command answers).
  const live = useRef({ downloadingModelId, downloadBusy, downloadTarget, lastProgress, deletingModelId, backendDeleting });
  live.current = { downloadingModelId, downloadBusy, downloadTarget, lastProgress, deletingModelId, backendDeleting };
  // Set at once, before React re-renders, so a second click cannot start a second download.
  const downloadStarting = useRef(false);

  const reloadSoundLibrary = useCallback(() => {
    getSoundEffectsLibrary().then(setSoundLibrary, () => setSoundLibrary(null));
  }, []);

  const applySettings = useCallback(
    (record: AppSettings) => {
      const before = latest.current;
      latest.current = record;
      setWorking(record);
      if (!before.soundEffects && record.soundEffects) reloadSoundLibrary();
      if (!loaded.current) return;
      setErrorMessage("");
      saver.current?.schedule();
    },
    [reloadSoundLibrary],
  );

  useEffect(() => {
    saver.current = new SettingsSaver<AppSettings>({
      delayMs: SAVE_DELAY_MS,
      current: () => latest.current,
      save: saveSettings,
      onSent: (record) => {
        lastSent.current = record;
        sentTexts.current = [...sentTexts.current.slice(-7), stableText(record)];
      },
      onError: setErrorMessage,
    });
    secrets.current = new SecretInputs({
      delayMs: KEY_SAVE_DELAY_MS,
      saveSecret,
      secretStatus: getSecretStatus,
      onInputs: setKeyInputs,
      onStatus: setSecretStatus,
      clearError: () => setErrorMessage(""),
      onError: setErrorMessage,
    });

    // Start-up load: every answer is applied on its own, so one failing
    // request (no audio on this machine) costs only its own data; only a
    // settings record that could not be read keeps the window from saving.
    let active = true;
    const failures: string[] = [];
    const fail = (request: StartupRequest) => (error: unknown) => {
      if (!active) return;
      failures.push(startupFailureText(request, errorText(error)));
      setErrorMessage(failures.join("\n"));
    };
    const take =
      <T,>(apply: (value: T) => void) =>
      (value: T) => {
        if (active) apply(value);
      };
    getSettings().then(
      take((settings: AppSettings) => {
        latest.current = settings;
        lastSent.current = settings;
        nativeBase.current = settings;
        loaded.current = true;
        setWorking(settings);
      }),
      fail("get_settings"),
    );
    getPlatform().then(take(setPlatform), fail("get_platform"));
    listAudioDevices().then(take(setAudioDevices), fail("list_audio_devices"));
    getSecretStatus().then(take(setSecretStatus), fail("get_secret_status"));
    listWhisperModels().then(take(setModelList), fail("list_whisper_models"));
    whisperBackendStatus().then(take(setBackendStatus), fail("whisper_backend_status"));
    getUpdateStatus().then(take(setUpdateStatus), ignore);
    if (latest.current.soundEffects) reloadSoundLibrary();

    return () => {
      active = false;
      saver.current?.dispose();
      secrets.current?.dispose();
    };
  }, [reloadSoundLibrary]);

  useSubscription(onUpdateStatus, (status: UpdateStatus) => {
    setUpdateStatus(status);
    if (status.state !== "available") setNotesShown(false);
  });
  useSubscription(onUpdateProgress, (progress: number) => setUpdateStatus((s) => ({ ...s, progress })));
  useSubscription(onDownloadProgress, (progress: DownloadProgress) => {
    setLastProgress(progress);
    const rereadBackend = () => whisperBackendStatus().then(setBackendStatus, ignore);
    if (progress.phase === "starting" || progress.phase === "downloading" || progress.phase === "installing") setDownloadBusy(true);
    else if (progress.phase === "completed" && progress.kind === "backend") {
      rereadBackend();
      // A model download of this window follows its back end and keeps the window busy.
      setDownloadBusy(live.current.downloadingModelId !== null);
    } else if (progress.phase === "completed" && progress.kind === "model") {
      setDownloadBusy(false);
      rereadBackend();
    } else if (progress.phase === "error") {
      setDownloadBusy(false);
      setDownloadError(progress.error ? progress.error : "ダウンロードに失敗しました。");
    }
  });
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

  const updateSetting = useCallback(
    <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => applySettings({ ...latest.current, [key]: value }),
    [applySettings],
  );

  // History: read every time the section is entered.
  useEffect(() => {
    if (activeSection !== "history") return;
    let active = true;
    setHistoryError("");
    getHistory().then(
      (entries) => active && setHistoryEntries(entries),
      (error) => active && setHistoryError(errorText(error)),
    );
    return () => {
      active = false;
    };
  }, [activeSection]);

  const selectedModel = () => {
    const s = latest.current;
    return s.whisperModel === "custom" ? undefined : modelList.find((m) => m.id === s.whisperModel);
  };

  const openDownloadDialog = () => {
    const model = selectedModel();
    if (!model || live.current.downloadingModelId !== null || live.current.downloadBusy || downloadStarting.current) return;
    setDownloadTarget(model);
    setLastProgress(null);
    setDownloadError("");
  };

  const closeDownloadDialog = () => {
    if (live.current.downloadBusy || downloadStarting.current) return;
    setDownloadTarget(null);
    setLastProgress(null);
    setDownloadError("");
  };

  const startModelDownload = async () => {
    const target = live.current.downloadTarget;
    if (!target || live.current.downloadBusy || live.current.downloadingModelId !== null || downloadStarting.current) return;
    downloadStarting.current = true;
    live.current = { ...live.current, downloadingModelId: target.id, downloadBusy: true };
    setDownloadingModelId(target.id);
    setDownloadBusy(true);
    setDownloadError("");
    try {
      const info = await downloadWhisperModel(target.id);
      setModelList((list) => list.map((m) => (m.id === info.id ? info : m)));
      setLastProgress((previous) => modelDownloadEnd(previous, info, "completed", null));
    } catch (error) {
      const text = errorText(error);
      setDownloadError(text);
      setLastProgress((previous) =>
        previous?.kind === "backend" && previous.phase === "error"
          ? previous
          : modelDownloadEnd(previous, target, "error", text),
      );
    } finally {
      downloadStarting.current = false;
      live.current = { ...live.current, downloadingModelId: null, downloadBusy: false };
      setDownloadBusy(false);
      setDownloadingModelId(null);
    }
  };

  const deleteSelectedModel = async () => {
    const model = selectedModel();
    if (!model || !model.downloaded || live.current.deletingModelId !== null || live.current.downloadBusy) return;
    if (!window.confirm(`${model.label}（${model.size}）を削除しますか？`)) return;
    live.current = { ...live.current, deletingModelId: model.id };
    setDeletingModelId(model.id);
    setErrorMessage("");
    try {
      const info = await deleteWhisperModel(model.id);
      setModelList((list) => list.map((m) => (m.id === info.id ? info : m)));
    } catch (error) {
      setErrorMessage(errorText(error));
    } finally {
      live.current = { ...live.current, deletingModelId: null };
      setDeletingModelId(null);
    }
  };

  const deleteBackend = async () => {
    if (!backendStatus.downloaded || live.current.backendDeleting || live.current.downloadBusy) return;
    if (!window.confirm("GPUバックエンド（CUDA 12.4）を削除しますか？")) return;
    live.current = { ...live.current, backendDeleting: true };
    setBackendDeleting(true);
    setErrorMessage("");
    try {
      setBackendStatus(await deleteWhisperBackend());
    } catch (error) {
      setErrorMessage(errorText(error));
    } finally {
      live.current = { ...live.current, backendDeleting: false };
      setBackendDeleting(false);
    }
  };

  const copyHistoryText = (entry: HistoryEntry) => {
    const write = navigator.clipboard?.writeText?.bind(navigator.clipboard);
    const copied = write ? write(entry.text) : Promise.reject(new Error("no clipboard"));
    copied.then(
      () => {
        copiedRef.current = entry.id;
        setCopiedEntryId(entry.id);
        setTimeout(() => {
          if (copiedRef.current !== entry.id) return;
          copiedRef.current = null;
          setCopiedEntryId(null);
        }, COPIED_MARK_MS);
      },
      () => setHistoryError("クリップボードにコピーできませんでした。"),
    );
  };

  const removeHistoryEntry = (id: string) => {
    deleteHistoryEntry(id).then(
      () => setHistoryEntries((entries) => (entries ? entries.filter((e) => e.id !== id) : entries)),
      (error) => setHistoryError(errorText(error)),
    );
  };

  const clearAllHistory = () => {
    if (!window.confirm("すべての録音履歴を削除しますか？この操作は取り消せません。")) return;
    clearHistory().then(
      () => setHistoryEntries([]),
      (error) => setHistoryError(errorText(error)),
    );
  };

  const props: SectionProps = {
    settings: working,
    platform,
    updateSetting,
    chooseAccentColor: (name) =>
      applySettings({
        ...latest.current,
        accentColor: name,
        customAccentColor: name === "custom" ? latest.current.customAccentColor || FALLBACK_CUSTOM_ACCENT : "",
      }),
    setCustomAccentColor: (text) => applySettings({ ...latest.current, customAccentColor: text }),
    soundLibrary,
    reloadSoundLibrary,
    updateStatus,
    notesShown,
    showNotes: () => setNotesShown(true),
    audioDevices,
    modelList,
    backendStatus,
    secretStatus,
    keyInputs,
    editSecretInput: (provider: SecretProvider, text: string) => secrets.current?.edit(provider, text),
    commitSecretInput: (provider: SecretProvider, text: string) => void secrets.current?.commit(provider, text),
    downloadingModelId,
    downloadBusy,
    deletingModelId,
    backendDeleting,
    openDownloadDialog,
    deleteSelectedModel: () => void deleteSelectedModel(),
    deleteBackend: () => void deleteBackend(),
    updateMode: (id: string, changes: Partial<ProofreadingMode>) => applySettings(updateModeIn(latest.current, id, changes)),
    makeModeDefault: (target, id) => {
      const next = makeModeDefaultIn(latest.current, target, id);
      if (next) applySettings(next);
    },
    addMode: () => {
      const { settings, id } = addModeTo(latest.current, Date.now());
      applySettings(settings);
      return id;
    },
    openModeDialog: setOpenModeId,
    historyEntries,
    historyError,
    copiedEntryId,
    copyHistoryText,
    removeHistoryEntry,
    clearAllHistory,
    pickObsidianFolder: () => {
      pickObsidianFolder().then((path) => {
        if (typeof path === "string" && path !== "") updateSetting("obsidianFolder", path);
      }, ignore);
    },
    openLicenseDialog: (entry) => {
      setLicenseEntry(entry);
      setLicenseOpen(true);
    },
  };

  const section = (() => {
    switch (activeSection) {
      case "general":
        return <GeneralSection {...props} />;
      case "audio":
        return <AudioSection {...props} />;
      case "textCorrection":
        return <TextCorrectionSection {...props} />;
      case "paste":
        return <PasteSection {...props} />;
      case "obsidian":
        return <ObsidianSection {...props} />;
      case "history":
        return <HistorySection {...props} />;
      case "about":
        return <AboutSection openLicenseDialog={props.openLicenseDialog} />;
    }
  })();

  return (
    <div className="app-shell" data-platform={platform} data-accent={working.accentColor} style={accentStyle(working.customAccentColor)}>
      <WindowTitleBar platform={platform} />
      <div className="app-window-content">
        <div className="settings-workspace">
          <aside className="settings-nav" aria-label="設定カテゴリー">
            <nav>
              {settingsSections.map(({ id, label, icon: Icon }) => (
                <button
                  key={id}
                  type="button"
                  className="settings-nav__item"
                  data-active={id === activeSection}
                  onClick={() => setActiveSection(id)}
                >
                  <span className="settings-nav__icon">
                    <Icon size={15} strokeWidth={1.8} aria-hidden="true" />
                  </span>
                  <span className="settings-nav__label">{label}</span>
                  <span className="settings-nav__check">
                    <Check size={13} strokeWidth={2} aria-hidden="true" />
                  </span>
                </button>
              ))}
            </nav>
          </aside>
          <main className="settings-main">{section}</main>
        </div>
      </div>
      <ModeDialog
        modes={working.proofreadingModes}
        openModeId={openModeId}
        platform={platform}
        onChange={props.updateMode}
        onRemove={(id) => {
          const next = removeModeFrom(latest.current, id, (text) => window.confirm(text));
          if (next) applySettings(next);
        }}
        onClose={() => setOpenModeId(null)}
      />
      <ModelDownloadDialog
        downloadTarget={downloadTarget}
        lastProgress={lastProgress}
        downloadError={downloadError}
        downloadBusy={downloadBusy}
        onClose={closeDownloadDialog}
        onStart={() => void startModelDownload()}
      />
      <LicenseDialog entry={licenseEntry} open={licenseOpen} onClose={() => setLicenseOpen(false)} />
      {errorMessage !== "" && (
        <p className="settings-error" role="alert">
          {errorMessage}
        </p>
      )}
    </div>
  );
}


/** The keys of `from` that `merged` took over, for the record of what the native side holds. */
function pickChanged(merged: AppSettings, from: AppSettings): Partial<AppSettings> {
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(merged) as Array<keyof AppSettings>) {
    if (stableText(merged[key]) === stableText(from[key])) out[key] = from[key];
  }
  return out as Partial<AppSettings>;
}
