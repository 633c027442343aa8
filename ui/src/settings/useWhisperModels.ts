import { useRef, useState } from "react";
import {
  deleteWhisperBackend,
  deleteWhisperModel,
  downloadWhisperModel,
  onDownloadProgress,
  useSubscription,
  whisperBackendStatus,
  type DownloadProgress,
  type WhisperBackendStatus,
  type WhisperModelInfo,
} from "../bridge";
import { WHISPER_MODEL_CATALOGUE } from "../constants";
import { errorText } from "./saveQueue";
import type { DownloadState } from "./sectionProps";

function catalogueModels(): WhisperModelInfo[] {
  return WHISPER_MODEL_CATALOGUE.map((m) => ({ id: m.id, label: m.label, size: m.size, fileName: `ggml-${m.id}.bin`, downloaded: false }));
}

const NO_BACKEND: WhisperBackendStatus = { downloaded: false, bundled: false, sizeBytes: 0 };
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

export interface WhisperModels extends DownloadState {
  modelList: WhisperModelInfo[];
  setModelList: (list: WhisperModelInfo[]) => void;
  backendStatus: WhisperBackendStatus;
  setBackendStatus: (status: WhisperBackendStatus) => void;
  downloadingModelId: string | null;
  deletingModelId: string | null;
  backendDeleting: boolean;
  openDownloadDialog: () => void;
  closeDownloadDialog: () => void;
  startModelDownload: () => void;
  deleteSelectedModel: () => void;
  deleteBackend: () => void;
}

/**
 * The local models, the GPU back end and the download dialog. It lives as
 * long as the window: a download goes on while another section is shown.
 * `selectedModelId` reads the newest draft; `setError` is the window's banner.
 */
export function useWhisperModels(selectedModelId: () => string, setError: (text: string) => void): WhisperModels {
  const [modelList, setModelList] = useState<WhisperModelInfo[]>(catalogueModels);
  const [backendStatus, setBackendStatus] = useState<WhisperBackendStatus>(NO_BACKEND);
  const [downloadingModelId, setDownloadingModelId] = useState<string | null>(null);
  const [downloadTarget, setDownloadTarget] = useState<WhisperModelInfo | null>(null);
  const [lastProgress, setLastProgress] = useState<DownloadProgress | null>(null);
  const [downloadError, setDownloadError] = useState("");
  const [downloadBusy, setDownloadBusy] = useState(false);
  const [deletingModelId, setDeletingModelId] = useState<string | null>(null);
  const [backendDeleting, setBackendDeleting] = useState(false);

  // Mirrors for handlers that run outside a render (events, command answers).
  const live = useRef({ downloadingModelId, downloadBusy, downloadTarget, lastProgress, deletingModelId, backendDeleting });
  live.current = { downloadingModelId, downloadBusy, downloadTarget, lastProgress, deletingModelId, backendDeleting };
  // Set at once, before React re-renders, so a second click cannot start a second download.
  const downloadStarting = useRef(false);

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

  const selectedModel = () => {
    const id = selectedModelId();
    return id === "custom" ? undefined : modelList.find((m) => m.id === id);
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
    setError("");
    try {
      const info = await deleteWhisperModel(model.id);
      setModelList((list) => list.map((m) => (m.id === info.id ? info : m)));
    } catch (error) {
      setError(errorText(error));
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
    setError("");
    try {
      setBackendStatus(await deleteWhisperBackend());
    } catch (error) {
      setError(errorText(error));
    } finally {
      live.current = { ...live.current, backendDeleting: false };
      setBackendDeleting(false);
    }
  };

  return {
    modelList,
    setModelList,
    backendStatus,
    setBackendStatus,
    downloadingModelId,
    downloadTarget,
    lastProgress,
    downloadError,
    downloadBusy,
    deletingModelId,
    backendDeleting,
    openDownloadDialog,
    closeDownloadDialog,
    startModelDownload: () => void startModelDownload(),
    deleteSelectedModel: () => void deleteSelectedModel(),
    deleteBackend: () => void deleteBackend(),
  };
}
