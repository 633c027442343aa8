import { useEffect } from "react";
import { approvePendingWithText, dismissOverlay, rejectPending } from "../bridge";
import { fireAndForget } from "./fireAndForget";
import { isImeComposing } from "./ime";

const DISMISSING_PHASES = new Set(["displayed", "paste-ready", "error", "saved", "rejected"]);

/** Enter saves a review; Escape rejects it or closes a card that waits to be closed. */
export function useOverlayKeys(phase: string, reviewText: string, generation: number | null): void {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Enter" && event.key !== "Escape") return;
      // Enter and Escape confirm or cancel the input method's composition.
      if (isImeComposing(event)) return;
      if (event.key === "Enter") {
        if (phase !== "review" || event.target instanceof HTMLTextAreaElement) return;
        event.preventDefault();
        fireAndForget(approvePendingWithText(reviewText));
        return;
      }
      if (phase === "review") fireAndForget(rejectPending());
      else if (DISMISSING_PHASES.has(phase) && generation !== null) fireAndForget(dismissOverlay(generation));
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [phase, reviewText, generation]);
}
