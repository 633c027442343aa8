import { downloadBarWidth, downloadPercent, downloadStatusLabel, formatBytes, hasTotal } from "./format";
import type { DownloadState } from "./sectionProps";
import { useModalDialog } from "./useModalDialog";

export interface ModelDownloadDialogProps extends DownloadState {
  onClose: () => void;
  onStart: () => void;
}

export function ModelDownloadDialog({ downloadTarget, lastProgress, downloadError, downloadBusy, onClose, onStart }: ModelDownloadDialogProps) {
  const ref = useModalDialog(downloadTarget !== null, onClose, downloadBusy);
  const backend = lastProgress?.kind === "backend";
  const sized = hasTotal(lastProgress) ? lastProgress : null;
  const showProgress = downloadBusy || lastProgress !== null;
  const value = sized ? downloadPercent(sized) : lastProgress ? formatBytes(lastProgress.downloadedBytes) : "準備中";
  const total = lastProgress?.totalBytes;
  // A failed download fetches nothing any more: no size is said to be coming.
  const failed = lastProgress?.phase === "error";
  const pendingSize = failed ? "" : "サイズを取得中";
  return (
    <dialog ref={ref} className="download-dialog" aria-labelledby="download-dialog-title">
      <div className="download-dialog__surface">
        <div className="download-dialog__heading">
          <div>
            <span className="download-dialog__eyebrow">whisper.cpp</span>
            <h2 id="download-dialog-title" className="download-dialog__title">
              {backend ? "GPUバックエンドを準備しています" : "モデルをダウンロードしますか？"}
            </h2>
          </div>
          <button
            type="button"
            className="icon-button download-dialog__close"
            aria-label="ダウンロード確認を閉じる"
            disabled={downloadBusy}
            onClick={onClose}
          >
            ×
          </button>
        </div>
        {downloadTarget && (
          <div className="download-dialog__target">
            {backend && lastProgress ? (
              <>
                <strong>NVIDIA CUDA 12.4 x64</strong>
                <span className="download-dialog__file">{lastProgress.fileName}</span>
                <span>
                  {typeof total === "number" && total > 0 ? `${formatBytes(total)} · ` : failed ? "" : "サイズ取得中 · "}
                  検出したGPU用のwhisper.cppバックエンド
                </span>
              </>
            ) : (
              <>
                <strong>{downloadTarget.label}</strong>
                <span className="download-dialog__file">{downloadTarget.fileName}</span>
                <span>{downloadTarget.size} · 公式モデル</span>
              </>
            )}
          </div>
        )}
        <p className="download-dialog__message">
          {backend
            ? "GPUを利用するために必要なファイルをダウンロードしています。完了後、選択したモデルの取得を続けます。"
            : "モデルファイルをアプリのデータフォルダへ保存します。対応するGPUがある場合は、先にGPUバックエンドを準備します。"}
        </p>
        {showProgress && (
          <div className="download-progress" aria-live="polite">
            <div className="download-progress__label">
              <span>{downloadStatusLabel(lastProgress, downloadBusy)}</span>
              <span className="download-progress__value">{value}</span>
            </div>
            <div
              className="download-progress__track"
              role="progressbar"
              aria-label="ダウンロード進捗"
              aria-valuemin={0}
              aria-valuemax={sized ? sized.totalBytes : 100}
              aria-valuenow={sized ? sized.downloadedBytes : undefined}
              data-indeterminate={!sized && downloadBusy ? "true" : undefined}
            >
              <div className="download-progress__bar" style={sized ? { width: `${downloadBarWidth(sized)}%` } : undefined} />
            </div>
            <div className="download-progress__bytes">
              <span>{formatBytes(lastProgress?.downloadedBytes ?? 0)}</span>
              <span>{sized ? formatBytes(sized.totalBytes) : pendingSize}</span>
            </div>
          </div>
        )}
        {downloadError !== "" && (
          <p className="download-dialog__error" role="alert">
            {downloadError}
          </p>
        )}
        <div className="download-dialog__actions">
          {downloadBusy ? (
            <p className="download-dialog__hint">通信中です。しばらくお待ちください。</p>
          ) : lastProgress?.phase === "completed" ? (
            <button type="button" className="button button--primary" onClick={onClose}>
              閉じる
            </button>
          ) : (
            <>
              <button type="button" className="button button--secondary" onClick={onClose}>
                キャンセル
              </button>
              <button type="button" className="button button--primary" onClick={onStart}>
                ダウンロード開始
              </button>
            </>
          )}
        </div>
      </div>
    </dialog>
  );
}
