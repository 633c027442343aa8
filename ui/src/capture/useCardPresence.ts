import { useLayoutEffect, useState } from "react";
import { captureCardDrawn, captureCardReady } from "../bridge";
import { fireAndForget } from "./fireAndForget";

/**
 * Tells the native side where the card of a show stands: ready once it is in
 * the page (a hidden window comes up only then, so it never shows the card
 * before it, or none), drawn once the frame after it has been painted (an
 * outcome card's time on screen counts from there). A newer card before that
 * frame takes over. Returns the show whose card was drawn last.
 */
export function useCardPresence(generation: number | null): number | null {
  const [drawn, setDrawn] = useState<number | null>(null);
  // After the layout effects before it: the card's height is asked for first.
  useLayoutEffect(() => {
    if (generation === null) return;
    fireAndForget(captureCardReady(generation));
    // A hidden page runs no frames; the first runs once its window is up.
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        fireAndForget(captureCardDrawn(generation));
        setDrawn(generation);
      });
    });
    return () => cancelAnimationFrame(frame);
  }, [generation]);
  return drawn;
}
