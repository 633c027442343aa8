import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { RefObject } from "react";
import { resizeCaptureOverlay } from "../bridge";
import { fireAndForget } from "./fireAndForget";
import { COMPACT_CARD_HEIGHT, measureCardHeight, overlayHeightForText } from "./overlayHeight";
import { isTextSizedPhase } from "./phases";

export const SHRINK_DELAY_MS = 100;

/** Raised when web fonts finish loading: the text may wrap differently. */
export function useFontEpoch(): number {
  const [fontEpoch, setFontEpoch] = useState(0);
  useEffect(() => {
    const fonts = document.fonts as FontFaceSet | undefined;
    if (!fonts?.addEventListener) return;
    const bump = () => setFontEpoch((epoch) => epoch + 1);
    fonts.addEventListener("loadingdone", bump);
    return () => fonts.removeEventListener("loadingdone", bump);
  }, []);
  return fontEpoch;
}

interface CardContent {
  phase: string;
  displayText: string;
  errorMessage: string;
  fontEpoch: number;
}

/**
 * The compact card's height and the overlay window's with it: growth at once,
 * shrinking once the text has been stable for a moment; review and displayed
 * keep the window's own size. The height is the drawn card's own: a count of
 * characters cannot know how wide they are (a full-width character is about
 * twice a Latin one). `reset` returns to the compact height for a new capture.
 */
export function useCardHeight(
  cardRef: RefObject<HTMLElement | null>,
  { phase, displayText, errorMessage, fontEpoch }: CardContent,
): { cardHeight: number; reset: () => void } {
  const [cardHeight, setCardHeight] = useState(COMPACT_CARD_HEIGHT);
  const requestedHeight = useRef<number | null>(null);
  const lastPhase = useRef<string | null>(null);
  const shrinkTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancelShrink = useCallback(() => {
    if (shrinkTimer.current !== null) clearTimeout(shrinkTimer.current);
    shrinkTimer.current = null;
  }, []);

  const applyHeight = useCallback((height: number) => {
    requestedHeight.current = height;
    setCardHeight(height);
    fireAndForget(resizeCaptureOverlay(height));
  }, []);

  // Runs before the paint, so a paste-ready card shows at its height at once.
  useLayoutEffect(() => {
    const measured = cardRef.current ? measureCardHeight(cardRef.current) : null;
    const changed = lastPhase.current !== phase;
    lastPhase.current = phase;
    if (changed) cancelShrink();
    if (!isTextSizedPhase(phase)) {
      requestedHeight.current = null;
      if (phase === "review" || phase === "displayed" || phase === "idle") return;
      cancelShrink();
      // An error card is tall enough for its message.
      const height = measured ?? (phase === "error" ? overlayHeightForText(errorMessage) : COMPACT_CARD_HEIGHT);
      setCardHeight(height);
      fireAndForget(resizeCaptureOverlay(height));
      return;
    }
    const target = measured ?? overlayHeightForText(displayText);
    const held = requestedHeight.current;
    if (changed || held === null || target > held) {
      cancelShrink();
      applyHeight(target);
    } else if (target < held) {
      cancelShrink();
      shrinkTimer.current = setTimeout(() => {
        shrinkTimer.current = null;
        applyHeight(target);
      }, SHRINK_DELAY_MS);
    } else {
      cancelShrink();
    }
  }, [cardRef, phase, displayText, errorMessage, fontEpoch, applyHeight, cancelShrink]);

  useEffect(() => cancelShrink, [cancelShrink]);

  const reset = useCallback(() => {
    setCardHeight(COMPACT_CARD_HEIGHT);
    requestedHeight.current = null;
  }, []);
  return { cardHeight, reset };
}

/** A transcript taller than the largest card keeps its newest words in view. */
export function useTranscriptFollow(
  transcriptRef: RefObject<HTMLElement | null>,
  { displayText, cardHeight, phase, fontEpoch }: { displayText: string; cardHeight: number; phase: string; fontEpoch: number },
): void {
  useLayoutEffect(() => {
    const transcript = transcriptRef.current;
    if (!transcript) return;
    transcript.scrollTop = transcript.scrollHeight;
    transcript.toggleAttribute("data-clipped", transcript.scrollHeight > transcript.clientHeight + 1);
  }, [transcriptRef, displayText, cardHeight, phase, fontEpoch]);
}
