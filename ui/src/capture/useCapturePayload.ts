import { useRef, useState } from "react";
import type { CapturePayload } from "../bridge";
import { isBlank } from "../text";

const IDLE: CapturePayload = { phase: "idle" };

export interface CapturePayloadState {
  payload: CapturePayload;
  /** The text the review editor holds, with the user's edits. */
  reviewText: string;
  setReviewText: (text: string) => void;
  /** The last non-blank text of this capture: it stays while a phase brings none. */
  liveText: string;
  /** The message of a failed save while its review is still pending. */
  reviewFailure: string | null;
  /** The overlay show of the card held now; null before the first. */
  generation: number | null;
  /** Takes a "capture-state" payload; false when it was a failed approval the review keeps. */
  take: (next: CapturePayload) => boolean;
}

export function useCapturePayload(): CapturePayloadState {
  const [payload, setPayload] = useState<CapturePayload>(IDLE);
  const [reviewText, setReviewText] = useState("");
  const [liveText, setLiveText] = useState("");
  // The review stays on screen and editable instead of turning into an error card.
  const [reviewFailure, setReviewFailure] = useState<string | null>(null);
  const [generation, setGeneration] = useState<number | null>(null);
  const reviewPending = useRef(false);

  const take = (next: CapturePayload) => {
    // A payload without one updates the card on screen.
    if (typeof next.generation === "number") setGeneration(next.generation);
    if (next.phase === "error" && reviewPending.current) {
      // A failed approval: the native side keeps the review pending, so keep
      // the editor (and the user's edits) and show why it failed.
      setReviewFailure(next.message ?? "");
      return false;
    }
    reviewPending.current = next.phase === "review";
    setReviewFailure(null);
    setPayload(next);
    const text = next.text ?? "";
    if (!isBlank(text)) setLiveText(text);
    if (next.phase === "review" || next.phase === "displayed") setReviewText(text);
    if (isNewRecording(next)) setLiveText("");
    return true;
  };

  return { payload, reviewText, setReviewText, liveText, reviewFailure, generation, take };
}

/** The first payload of a capture: what the last one left behind starts from scratch. */
export function isNewRecording(payload: CapturePayload): boolean {
  return payload.phase === "recording" && (payload.text ?? "") === "";
}
