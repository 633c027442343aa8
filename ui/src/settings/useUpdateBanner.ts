import { useState } from "react";
import { onUpdateProgress, onUpdateStatus, useSubscription, type UpdateStatus } from "../bridge";
import { NO_UPDATE_STATUS } from "../constants";

export interface UpdateBannerState {
  status: UpdateStatus;
  setStatus: (status: UpdateStatus) => void;
  notesShown: boolean;
  showNotes: () => void;
}

/** The update's state as the native side reports it, and whether its notes are open. */
export function useUpdateBanner(): UpdateBannerState {
  const [status, setStatus] = useState<UpdateStatus>({ ...NO_UPDATE_STATUS });
  const [notesShown, setNotesShown] = useState(false);
  useSubscription(onUpdateStatus, (next: UpdateStatus) => {
    setStatus(next);
    if (next.state !== "available") setNotesShown(false);
  });
  useSubscription(onUpdateProgress, (progress: number) => setStatus((s) => ({ ...s, progress })));
  return { status, setStatus, notesShown, showNotes: () => setNotesShown(true) };
}
