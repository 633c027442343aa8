import type { CapturePayload } from "../bridge";
import { formatElapsed } from "./phases";
import * as T from "./texts";

export type StatusTone = "recording" | "processing" | "ready" | "success" | "neutral" | "error";
export type StatusIcon = "move" | "check" | "x" | "alert" | null;

export interface CaptureStatus {
  tone: StatusTone;
  /** Live phases show the product mark instead of an icon and title. */
  brand: boolean;
  icon: StatusIcon;
  title: string;
  meta: string;
}

/** What the compact card shows for a phase; null for phases without a compact card. */
export function captureStatus(payload: CapturePayload, elapsedSeconds: number): CaptureStatus | null {
  const dragDropEnabled = payload.dragDropEnabled ?? true;
  switch (payload.phase) {
    case "recording":
      return { tone: "recording", brand: true, icon: null, title: "", meta: formatElapsed(elapsedSeconds) };
    case "transcribing":
    case "proofreading":
      return { tone: "processing", brand: true, icon: null, title: "", meta: "" };
    case "pasting":
      return { tone: "processing", brand: true, icon: null, title: "", meta: T.META_PASTING };
    case "paste-ready":
      return {
        tone: "ready",
        brand: false,
        icon: dragDropEnabled ? "move" : null,
        title: !dragDropEnabled
          ? T.TITLE_SELECT_FIELD
          : payload.autoPasteOnFocus === true
            ? T.TITLE_SELECT_OR_DRAG
            : T.TITLE_DRAG_PASTE,
        meta: payload.message !== undefined ? T.META_ESC_FAILED : T.META_ESC_CANCEL,
      };
    case "saved":
      return { tone: "success", brand: false, icon: "check", title: T.TITLE_SAVED, meta: payload.fileName ?? T.META_SAVED_FALLBACK };
    case "rejected":
      return { tone: "neutral", brand: false, icon: "x", title: T.TITLE_REJECTED, meta: T.META_REJECTED };
    case "error":
      return { tone: "error", brand: false, icon: "alert", title: T.TITLE_ERROR, meta: "" };
    default:
      return null;
  }
}
