import { useCallback, useEffect, useState } from "react";
import { dismissOverlay } from "../bridge";
import { fireAndForget } from "./fireAndForget";
import { isAutoDismissPhase } from "./phases";

export const AUTO_DISMISS_DELAY_MS = 1400;
const ELAPSED_STEP_MS = 1000;

/** The seconds counted while recording; `reset` starts a new capture at zero. */
export function useElapsedSeconds(phase: string): { elapsedSeconds: number; reset: () => void } {
  const [elapsedSeconds, setElapsedSeconds] = useState(0);
  useEffect(() => {
    if (phase !== "recording") return;
    const id = setInterval(() => setElapsedSeconds((s) => s + 1), ELAPSED_STEP_MS);
    return () => clearInterval(id);
  }, [phase]);
  const reset = useCallback(() => setElapsedSeconds(0), []);
  return { elapsedSeconds, reset };
}

/**
 * An outcome card (saved, rejected, error) closes itself a moment after it
 * is on screen, and only itself: the dismissal names its card's show.
 */
export function useAutoDismiss(phase: string, generation: number | null, drawnGeneration: number | null): void {
  const onScreen = generation !== null && drawnGeneration === generation;
  useEffect(() => {
    if (!isAutoDismissPhase(phase) || !onScreen || generation === null) return;
    const id = setTimeout(() => fireAndForget(dismissOverlay(generation)), AUTO_DISMISS_DELAY_MS);
    return () => clearTimeout(id);
  }, [phase, generation, onScreen]);
}
