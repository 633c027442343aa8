import { useLayoutEffect, useState } from "react";
import { captureCardDrawn, captureCardReady } from "../bridge";

/**
 * Tells the native side where the card of a show stands: ready once it is in
 * the page (a window already up takes the show's size and focus then), drawn
 * once the frame after the show's answer has been painted, with the size the
 * page had for it, and again after each resize of the page. A window that
 * was down, or taken down to change its size, comes up only once the frame is
 * at the window's size, so it never shows a blank or the card before it; an
 * outcome card's time on screen counts from there. A newer card before that
 * frame takes over. Returns the show whose card was last drawn in a frame the
 * native side counts as bringing it on screen.
 */
export function useCardPresence(generation: number | null): number | null {
  const [drawn, setDrawn] = useState<number | null>(null);
  // After the layout effects before it: the card's height is asked for first.
  useLayoutEffect(() => {
    if (generation === null) return;
    let current = true;
    let answered = false;
    let frame = 0;
    const reportDrawn = () => {
      if (!current || !answered) return;
      cancelAnimationFrame(frame);
      // A hidden page runs no frames; a window that was down is shown
      // unseen for the show, and its frames run from then. The size is read
      // a frame after the one drawn at it.
      frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(() => {
          // A frame drawn before the window took its size does not bring the
          // card up; a failed report still lets the card close itself.
          const counted = () => {
            if (current) setDrawn(generation);
          };
          captureCardDrawn(generation, window.innerWidth, window.innerHeight).then((onScreen) => {
            if (onScreen) counted();
          }, counted);
        });
      });
    };
    const afterShow = () => {
      answered = true;
      reportDrawn();
    };
    window.addEventListener("resize", reportDrawn);
    // The show has reached the window once the native side has answered.
    void captureCardReady(generation).then(afterShow, afterShow);
    return () => {
      current = false;
      window.removeEventListener("resize", reportDrawn);
      cancelAnimationFrame(frame);
    };
  }, [generation]);
  return drawn;
}
