import { memo, useEffect, useState } from "react";
import type { HistoryEntry } from "../bridge";
import { SettingRow } from "../components/SettingRow";
import { Copy, Trash2 } from "../icons";
import { historyTargetLabel } from "./format";
import { ToggleSwitch } from "./FormControls";
import { SectionHeading } from "./SectionHeading";
import type { SectionProps } from "./sectionProps";
import { useCappedTexts } from "./useCappedTexts";
import type { HistoryState } from "./useHistory";

export function HistorySection({ draft, history }: SectionProps & { history: HistoryState }) {
  const { settings } = draft;
  const { entries: historyEntries, error: historyError } = history;
  const [list, setList] = useState<HTMLUListElement | null>(null);
  const capped = useCappedTexts(list, historyEntries);
  // A copy takes the rendered text, and a text away from the view may not be
  // rendered yet: for a copy that reaches the list, every text is rendered,
  // then left to the stylesheet again.
  useEffect(() => {
    if (!list) return;
    const copying = () => {
      if (!document.getSelection()?.containsNode(list, true)) return;
      list.dataset.copying = "";
      requestAnimationFrame(() => delete list.dataset.copying);
    };
    document.addEventListener("copy", copying, true);
    return () => document.removeEventListener("copy", copying, true);
  }, [list]);
  return (
    <section className="settings-section" aria-labelledby="history-title">
      <SectionHeading id="history-title" title="録音履歴" description="保存・貼り付け・表示したメモの履歴を確認できます。" />
      <div className="settings-sheet">
        <SettingRow
          label="録音履歴を記録する"
          description="保存・貼り付け・表示したテキストを履歴として記録します。オフにすると新しい履歴は記録されません。既存の履歴は保持されます。"
          control={
            <ToggleSwitch checked={settings.historyEnabled} onChange={(v) => draft.update("historyEnabled", v)} label="録音履歴を記録する" />
          }
        />
      </div>
      <div className="history-body">
        {historyError !== "" && (
          <p className="settings-error" role="alert">
            {historyError}
          </p>
        )}
        {historyEntries === null ? (
          <p className="history-empty">読み込み中...</p>
        ) : historyEntries.length === 0 ? (
          <p className="history-empty">録音履歴はまだありません。</p>
        ) : (
          <>
            <div className="history-toolbar">
              <span className="history-toolbar__count">{historyEntries.length} 件</span>
              <button type="button" className="button button--secondary button--small" onClick={history.clearAll}>
                <Trash2 size={14} strokeWidth={2} aria-hidden="true" />
                すべて削除
              </button>
            </div>
            <ul className="history-list" ref={setList}>
              {historyEntries.map((entry) => (
                <HistoryItem
                  key={entry.id}
                  entry={entry}
                  copied={history.copiedEntryId === entry.id}
                  capped={capped.has(entry.id)}
                  copy={history.copy}
                  remove={history.remove}
                />
              ))}
            </ul>
          </>
        )}
      </div>
    </section>
  );
}

interface HistoryItemProps {
  entry: HistoryEntry;
  copied: boolean;
  /** The text surely fills its capped box: it is rendered only near the view. */
  capped: boolean;
  copy: HistoryState["copy"];
  remove: HistoryState["remove"];
}

// Memoised: the list renders again as the copied mark or the box's measure changes.
const HistoryItem = memo(function HistoryItem({ entry, copied, capped, copy, remove }: HistoryItemProps) {
  return (
    <li className="history-item">
      <div className="history-item__meta">
        <span className="history-item__time">{entry.timestamp}</span>
        <span className={`history-item__badge history-item__badge--${entry.target}`}>{historyTargetLabel(entry.target)}</span>
        {entry.proofreadingApplied === true && <span className="history-item__badge history-item__badge--proofread">校正済み</span>}
        {entry.fileName !== undefined && entry.fileName !== null && <span className="history-item__file">{entry.fileName}</span>}
      </div>
      <p className="history-item__text" data-capped={capped || undefined}>
        <span>{entry.text}</span>
      </p>
      <div className="history-item__actions">
        <button type="button" className="button button--secondary button--small" onClick={() => copy(entry)}>
          <Copy size={14} strokeWidth={2} aria-hidden="true" />
          {copied ? "コピーしました" : "コピー"}
        </button>
        <button type="button" className="button button--secondary button--small" onClick={() => remove(entry.id)}>
          <Trash2 size={14} strokeWidth={2} aria-hidden="true" />
          削除
        </button>
      </div>
    </li>
  );
});
