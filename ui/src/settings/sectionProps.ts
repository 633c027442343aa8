import type { DownloadProgress, WhisperModelInfo } from "../bridge";
import type { SettingsDraft } from "./useSettingsDraft";

/** What every section is given by the window: the record being edited and the platform. */
export interface SectionProps {
  draft: SettingsDraft;
  platform: string;
}

export interface DownloadState {
  downloadTarget: WhisperModelInfo | null;
  lastProgress: DownloadProgress | null;
  downloadError: string;
  downloadBusy: boolean;
}
