import { useEffect, useState } from "react";
import { SettingRow } from "../components/SettingRow";
import { licenseEntries, licenseNotice, type LicenseEntry } from "./licenses";
import { SectionHeading } from "./SectionHeading";
import { useModalDialog } from "./useModalDialog";

export function AboutSection({ openLicenseDialog }: { openLicenseDialog: (entry: LicenseEntry) => void }) {
  return (
    <section className="settings-section" aria-labelledby="about-title">
      <SectionHeading id="about-title" title="このアプリについて" description="使用しているオープンソースソフトウェアとライセンスを確認できます。" />
      <div className="settings-sheet">
        {licenseEntries.map((entry) => (
          <SettingRow
            key={entry.name}
            label={entry.name}
            description={entry.copyright}
            control={
              <div className="license-entry">
                <div className="license-entry__copy">
                  <strong>{entry.name}</strong>
                  {entry.url !== "" && (
                    <a className="license-entry__link" href={entry.url} target="_blank" rel="noreferrer noopener">
                      {entry.url}
                    </a>
                  )}
                  <span className="license-entry__license">ライセンス：{entry.licenseName}</span>
                </div>
                <button type="button" className="button button--secondary" onClick={() => openLicenseDialog(entry)}>
                  [詳細]
                </button>
              </div>
            }
          />
        ))}
      </div>
    </section>
  );
}

export function LicenseDialog({ entry, open, onClose }: { entry: LicenseEntry | null; open: boolean; onClose: () => void }) {
  const ref = useModalDialog(open, onClose);
  // The notice of the entry shown; a later entry's text replaces an earlier
  // one's even when that one is still loading.
  const [notice, setNotice] = useState<{ name: string; text: string } | null>(null);
  useEffect(() => {
    if (!entry) return;
    let current = true;
    void licenseNotice(entry).then((text) => {
      if (current) setNotice({ name: entry.name, text });
    });
    return () => {
      current = false;
    };
  }, [entry]);
  const shown = entry && notice?.name === entry.name ? notice.text : "";
  return (
    <dialog ref={ref} className="download-dialog license-dialog" aria-labelledby="license-dialog-title">
      <div className="download-dialog__surface">
        <div className="download-dialog__heading">
          <div>
            <span className="download-dialog__eyebrow">{entry ? entry.name : "Orvane"}</span>
            <h2 id="license-dialog-title" className="download-dialog__title">
              オープンソースライセンス
            </h2>
          </div>
          <button type="button" className="icon-button download-dialog__close" aria-label="ライセンス詳細を閉じる" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="license-dialog__body">
          <p>{entry?.copyright ?? ""}</p>
          <p>{entry?.licenseName ?? ""}</p>
          <pre className="license-dialog__notice">{shown}</pre>
        </div>
        <div className="download-dialog__actions">
          <button type="button" className="button button--primary" onClick={onClose}>
            閉じる
          </button>
        </div>
      </div>
    </dialog>
  );
}
