import { useCallback, useEffect, useRef, useState } from "react";
import type { DragEvent, PointerEvent } from "react";
import { completePendingPaste, dragTokenSupported, startPendingPasteDrag } from "../bridge";
import { fireAndForget } from "./fireAndForget";
import { setPasteDragImage } from "./pasteDragImage";

export const DRAG_THRESHOLD_PX = 6;

interface PointerOrigin {
  id: number;
  x: number;
  y: number;
}

interface PasteDragInput {
  /** The card is paste-ready with text and drag and drop is on. */
  canDrag: boolean;
  dragDropEnabled: boolean;
  text: string;
  accentColor: string;
  customAccentColor: string;
}

export interface PasteDrag {
  dragging: boolean;
  /** No native drag here: the card is an HTML drag source of its own. */
  webDrag: boolean;
  handlers: {
    onPointerDown: (event: PointerEvent<HTMLElement>) => void;
    onPointerMove: (event: PointerEvent<HTMLElement>) => void;
    onPointerUp: (event: PointerEvent<HTMLElement>) => void;
    onPointerCancel: (event: PointerEvent<HTMLElement>) => void;
    onDragStart?: (event: DragEvent<HTMLElement>) => void;
    onDragEnd?: (event: DragEvent<HTMLElement>) => void;
  };
  /** Ends whatever drag there is: the card left paste-ready. */
  reset: () => void;
}

/**
 * Dragging the paste-ready card to where the text should go: the native drag
 * when the shell has one (started once the pointer has moved a few pixels),
 * else the page's own drag and drop. A generation count lets an answer of an
 * earlier drag change nothing.
 */
export function usePasteDrag({ canDrag, dragDropEnabled, text, accentColor, customAccentColor }: PasteDragInput): PasteDrag {
  const [dragging, setDragging] = useState(false);
  const [nativeDragSupported, setNativeDragSupported] = useState(false);
  const dragGeneration = useRef(0);
  const pointerOrigin = useRef<PointerOrigin | null>(null);

  useEffect(() => {
    let alive = true;
    dragTokenSupported().then(
      (supported) => alive && setNativeDragSupported(supported === true),
      () => alive && setNativeDragSupported(false),
    );
    return () => {
      alive = false;
    };
  }, []);

  useEffect(
    () => () => {
      dragGeneration.current += 1;
      pointerOrigin.current = null;
    },
    [],
  );

  const reset = useCallback(() => {
    dragGeneration.current += 1;
    pointerOrigin.current = null;
    setDragging(false);
  }, []);

  const onPointerDown = (event: PointerEvent<HTMLElement>) => {
    if (!nativeDragSupported || !canDrag || event.button !== 0) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    pointerOrigin.current = { id: event.pointerId, x: event.clientX, y: event.clientY };
  };

  const onPointerMove = (event: PointerEvent<HTMLElement>) => {
    const origin = pointerOrigin.current;
    if (!dragDropEnabled || !nativeDragSupported || !origin || origin.id !== event.pointerId) return;
    const dx = event.clientX - origin.x;
    const dy = event.clientY - origin.y;
    if (dx * dx + dy * dy < DRAG_THRESHOLD_PX * DRAG_THRESHOLD_PX) return;
    pointerOrigin.current = null;
    // The native drag loop needs the mouse to itself.
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) {
      event.currentTarget.releasePointerCapture(event.pointerId);
    }
    const generation = dragGeneration.current + 1;
    dragGeneration.current = generation;
    setDragging(true);
    startPendingPasteDrag(accentColor, customAccentColor).then(
      () => {
        if (dragGeneration.current === generation) setDragging(false);
      },
      () => {
        if (dragGeneration.current !== generation) return;
        setNativeDragSupported(false);
        setDragging(false);
      },
    );
  };

  const onPointerEnd = (event: PointerEvent<HTMLElement>) => {
    const origin = pointerOrigin.current;
    if (!origin || origin.id !== event.pointerId) return;
    pointerOrigin.current = null;
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) {
      event.currentTarget.releasePointerCapture(event.pointerId);
    }
  };

  const onDragStart = (event: DragEvent<HTMLElement>) => {
    if (!canDrag) {
      event.preventDefault();
      return;
    }
    event.dataTransfer.effectAllowed = "copy";
    event.dataTransfer.setData("text/plain", text);
    setPasteDragImage(event.dataTransfer, event.currentTarget);
    dragGeneration.current += 1;
    setDragging(true);
  };

  const onDragEnd = (event: DragEvent<HTMLElement>) => {
    dragGeneration.current += 1;
    setDragging(false);
    if (event.dataTransfer.dropEffect !== "none") fireAndForget(completePendingPaste());
  };

  const webDrag = !nativeDragSupported;
  return {
    dragging,
    webDrag,
    handlers: {
      onPointerDown,
      onPointerMove,
      onPointerUp: onPointerEnd,
      onPointerCancel: onPointerEnd,
      onDragStart: webDrag ? onDragStart : undefined,
      onDragEnd: webDrag ? onDragEnd : undefined,
    },
    reset,
  };
}
