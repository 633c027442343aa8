import { useCallback, useEffect, useRef, useState } from "react";
import { clearHistory, deleteHistoryEntry, getHistory, type HistoryEntry } from "../bridge";
import { errorText } from "./saveQueue";

export const COPIED_MARK_MS = 1500;

export interface HistoryState {
  /** Null until the first read answers. */
  entries: HistoryEntry[] | null;
  error: string;
  copiedEntryId: string | null;
  copy: (entry: HistoryEntry) => void;
  remove: (id: string) => void;
  clearAll: () => void;
}

/**
 * The dictation history, read again each time `shown` turns true; the entries
 * of the last read stay on screen until the new one answers.
 */
export function useHistory(shown: boolean): HistoryState {
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const [error, setError] = useState("");
  const [copiedEntryId, setCopiedEntryId] = useState<string | null>(null);
  const copiedRef = useRef<string | null>(null);

  useEffect(() => {
    if (!shown) return;
    let active = true;
    setError("");
    getHistory().then(
      (list) => active && setEntries(list),
      (failure) => active && setError(errorText(failure)),
    );
    return () => {
      active = false;
    };
  }, [shown]);

  // Stable, so that the list's items need not render again for them.
  const copy = useCallback((entry: HistoryEntry) => {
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
      () => setError("クリップボードにコピーできませんでした。"),
    );
  }, []);

  const remove = useCallback((id: string) => {
    deleteHistoryEntry(id).then(
      () => setEntries((list) => (list ? list.filter((e) => e.id !== id) : list)),
      (failure) => setError(errorText(failure)),
    );
  }, []);

  const clearAll = () => {
    if (!window.confirm("すべての録音履歴を削除しますか？この操作は取り消せません。")) return;
    clearHistory().then(
      () => setEntries([]),
      (failure) => setError(errorText(failure)),
    );
  };

  return { entries, error, copiedEntryId, copy, remove, clearAll };
}
