import { useEffect, useState } from "react";
import {
  getPlatform,
  getSecretStatus,
  getSettings,
  getUpdateStatus,
  listAudioDevices,
  listWhisperModels,
  whisperBackendStatus,
  type ProofreadingMode,
} from "../bridge";
import { accentStyle } from "../accent";
import { AboutSection, LicenseDialog } from "./AboutSection";
import { AudioSection } from "./AudioSection";
import { GeneralSection } from "./GeneralSection";
import { HistorySection } from "./HistorySection";
import type { LicenseEntry } from "./licenses";
import { ModeDialog } from "./ModeDialog";
import { ModelDownloadDialog } from "./ModelDownloadDialog";
import { removeModeFrom, updateModeIn } from "./modes";
import { ObsidianSection } from "./ObsidianSection";
import { PasteSection } from "./PasteSection";
import { SettingsNav, type SectionId } from "./SettingsNav";
import { startupLoader } from "./startup";
import { TextCorrectionSection } from "./TextCorrectionSection";
import { useHistory } from "./useHistory";
import { useSecretInputs } from "./useSecretInputs";
import { useSettingsDraft } from "./useSettingsDraft";
import { useSoundLibrary } from "./useSoundLibrary";
import { useUpdateBanner } from "./useUpdateBanner";
import { useWhisperModels } from "./useWhisperModels";
import { WindowTitleBar } from "./WindowTitleBar";
import "./settings.css";

/**
 * The settings window: the draft and its save, the navigation, the error
 * banner and the dialogs. Only the active section is drawn; what must outlive
 * a switch of sections (a download under way, the history read, key fields
 * waiting to be saved) is kept here in the hooks the sections are given.
 */
export function SettingsWindow() {
  // One banner for every failure of the window: start-up, saves, keys, deletions.
  const [errorMessage, setErrorMessage] = useState("");
  const [platform, setPlatform] = useState("unknown");
  const [activeSection, setActiveSection] = useState<SectionId>("general");
  const [audioDevices, setAudioDevices] = useState<string[]>([]);
  const [licenseEntry, setLicenseEntry] = useState<LicenseEntry | null>(null);
  const [licenseOpen, setLicenseOpen] = useState(false);
  const [openModeId, setOpenModeId] = useState<string | null>(null);

  const draft = useSettingsDraft(setErrorMessage);
  const secrets = useSecretInputs(setErrorMessage);
  const sounds = useSoundLibrary();
  const updateBanner = useUpdateBanner();
  const models = useWhisperModels(() => draft.current().whisperModel, setErrorMessage);
  const history = useHistory(activeSection === "history");

  const { takeLoaded, current } = draft;
  const { setStatus: setSecretStatus } = secrets;
  const { setModelList, setBackendStatus } = models;
  const { setStatus: setUpdateStatus } = updateBanner;
  const reloadSounds = sounds.reload;
  useEffect(() => {
    const startup = startupLoader(setErrorMessage);
    startup.load("get_settings", getSettings(), takeLoaded);
    startup.load("get_platform", getPlatform(), setPlatform);
    startup.load("list_audio_devices", listAudioDevices(), setAudioDevices);
    startup.load("get_secret_status", getSecretStatus(), setSecretStatus);
    startup.load("list_whisper_models", listWhisperModels(), setModelList);
    startup.load("whisper_backend_status", whisperBackendStatus(), setBackendStatus);
    startup.loadQuietly(getUpdateStatus(), setUpdateStatus);
    if (current().soundEffects) reloadSounds();
    return startup.stop;
  }, [takeLoaded, current, setSecretStatus, setModelList, setBackendStatus, setUpdateStatus, reloadSounds]);

  const updateMode = (id: string, changes: Partial<ProofreadingMode>) => draft.apply(updateModeIn(draft.current(), id, changes));
  const sectionProps = { draft, platform };
  const section = (() => {
    switch (activeSection) {
      case "general":
        return <GeneralSection {...sectionProps} updateBanner={updateBanner} soundLibrary={sounds.library} reloadSoundLibrary={sounds.reload} />;
      case "audio":
        return <AudioSection {...sectionProps} audioDevices={audioDevices} models={models} secrets={secrets} />;
      case "textCorrection":
        return <TextCorrectionSection {...sectionProps} openModeDialog={setOpenModeId} />;
      case "paste":
        return <PasteSection {...sectionProps} />;
      case "obsidian":
        return <ObsidianSection {...sectionProps} />;
      case "history":
        return <HistorySection {...sectionProps} history={history} />;
      case "about":
        return (
          <AboutSection
            openLicenseDialog={(entry) => {
              setLicenseEntry(entry);
              setLicenseOpen(true);
            }}
          />
        );
    }
  })();

  const working = draft.settings;
  return (
    <div className="app-shell" data-platform={platform} data-accent={working.accentColor} style={accentStyle(working.customAccentColor)}>
      <WindowTitleBar platform={platform} />
      <div className="app-window-content">
        <div className="settings-workspace">
          <SettingsNav active={activeSection} onSelect={setActiveSection} />
          <main className="settings-main">{section}</main>
        </div>
      </div>
      <ModeDialog
        modes={working.proofreadingModes}
        openModeId={openModeId}
        platform={platform}
        onChange={updateMode}
        onRemove={(id) => {
          const next = removeModeFrom(draft.current(), id, (text) => window.confirm(text));
          if (next) draft.apply(next);
        }}
        onClose={() => setOpenModeId(null)}
      />
      <ModelDownloadDialog
        downloadTarget={models.downloadTarget}
        lastProgress={models.lastProgress}
        downloadError={models.downloadError}
        downloadBusy={models.downloadBusy}
        onClose={models.closeDownloadDialog}
        onStart={models.startModelDownload}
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
