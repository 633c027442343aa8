import { useLayoutEffect, useState } from "react";
import { captureCardDrawn, captureCardReady } from "../bridge";
import { fireAndForget } from "./fireAndForget";

/**
 * Tells the native side where the card of a show stands: ready once it is in
 * the page (the show reaches the window only then, so the window never comes
 * up blank or with the card before it), drawn once the frame after the
 * show's answer has been painted (an outcome card's time on screen counts
 * from there). A newer card before that frame takes over. Returns the show
 * whose card was drawn last.
 */
export function useCardPresence(generation: number | null): number | null {
  const [drawn, setDrawn] = useState<number | null>(null);
  // After the layout effects before it: the card's height is asked for first.
  useLayoutEffect(() => {
    if (generation === null) return;
    let current = true;
    let frame = 0;
    const afterShow = () => {
      if (!current) return;
      // A hidden page runs no frames; the first runs once its window is up.
      frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(() => {
          fireAndForget(captureCardDrawn(generation));
          setDrawn(generation);
        });
      });
    };
    // The show has reached the window once the native side has answered.
    void captureCardReady(generation).then(afterShow, afterShow);
    return () => {
      current = false;
      cancelAnimationFrame(frame);
    };
  }, [generation]);
  return drawn;
}
