import type { UpdateStatus } from "../bridge";
import { downloadUpdate, installUpdate } from "../bridge";
import { bannerPercent } from "./format";

export interface UpdateBannerProps {
  status: UpdateStatus;
  notesShown: boolean;
  onShowNotes: () => void;
}

const ignore = () => {};

export function UpdateBanner({ status, notesShown, onShowNotes }: UpdateBannerProps) {
  if (status.state === "none") return null;
  const className = `update-banner update-banner--${status.state}`;
  if (status.state === "available") {
    const notes = status.notes === null || status.notes === "" ? "更新内容の記載はありません。" : status.notes;
    return (
      <div className={className}>
        <div className="update-banner__row">
          <p className="update-banner__text">
            新しいバージョン <strong className="update-banner__version">{status.version}</strong> が利用可能です。
          </p>
          {notesShown ? (
            <button type="button" className="button button--primary button--small" onClick={() => void downloadUpdate().catch(ignore)}>
              ダウンロード
            </button>
          ) : (
            <button type="button" className="button button--primary button--small" onClick={onShowNotes}>
              更新
            </button>
          )}
        </div>
        {notesShown && <p className="update-banner__notes">{notes}</p>}
      </div>
    );
  }
  if (status.state === "downloading") {
    const percent = bannerPercent(status.progress);
    return (
      <div className={className}>
        <p className="update-banner__text">更新をダウンロード中...</p>
        <div className="update-banner__track" aria-hidden="true">
          <div className="update-banner__bar" style={{ width: `${percent}%` }} />
        </div>
        <span className="update-banner__percent">{percent}%</span>
      </div>
    );
  }
  if (status.state === "downloaded") {
    return (
      <div className={className}>
        <p className="update-banner__text">バージョン {status.version} のダウンロードが完了しました。</p>
        <button type="button" className="button button--primary button--small" onClick={() => void installUpdate().catch(ignore)}>
          インストールして再起動
        </button>
      </div>
    );
  }
  if (status.state === "installing") {
    return (
      <div className={className}>
        <p className="update-banner__text">インストール中です... 完了すると新しいバージョンで再起動します。</p>
      </div>
    );
  }
  if (status.state === "error") {
    return (
      <div className={className}>
        <p className="update-banner__text update-banner__error">更新に失敗しました: {status.error}</p>
      </div>
    );
  }
  return <div className={className} />;
}
