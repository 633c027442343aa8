import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { DragEvent, PointerEvent } from "react";
import { accentStyle } from "../accent";
import {
  approvePendingWithText,
  completePendingPaste,
  dismissOverlay,
  dragTokenSupported,
  getSettings,
  onAudioLevel,
  onCaptureState,
  onSettingsUpdated,
  rejectPending,
  resizeCaptureOverlay,
  startPendingPasteDrag,
  updatePendingText,
  useSubscription,
} from "../bridge";
import type { AppSettings, AudioLevel, CapturePayload } from "../bridge";
import iconUrl from "../assets/orvane-icon.png";
import { Check, CircleAlert, Move, X } from "../icons";
import { isBlank } from "../text";
import { useDocumentAttribute } from "../useDocumentAttribute";
import { captureStatus, type StatusIcon } from "./captureStatus";
import { isImeComposing } from "./ime";
import { idleBars, levelMeterBars, processingBars, smoothLevel } from "./levelMeter";
import { LevelMeter } from "./LevelMeter";
import { COMPACT_CARD_HEIGHT, measureCardHeight, overlayHeightForText } from "./overlayHeight";
import { setPasteDragImage } from "./pasteDragImage";
import { isAutoDismissPhase, isExpandedPhase, isLivePhase, isProcessingPhase, isTextSizedPhase } from "./phases";
import { ProcessingRing } from "./ProcessingRing";
import { ResultCard, ReviewCard } from "./ReviewCard";
import * as T from "./texts";
import "./capture.css";

export const AUTO_DISMISS_DELAY_MS = 1400;
export const DRAG_THRESHOLD_PX = 6;
export const SHRINK_DELAY_MS = 100;
const ELAPSED_STEP_MS = 1000;
const PROCESSING_STEP_MS = 80;

const IDLE: CapturePayload = { phase: "idle" };
const SILENCE: AudioLevel = { rms: 0, peak: 0 };
const DISMISSING_PHASES = new Set(["displayed", "paste-ready", "error", "saved", "rejected"]);

// Commands the view does not wait for: their failures change nothing here.
const fireAndForget = (request: Promise<unknown>) => void request.catch(() => {});

function StatusGlyph({ icon }: { icon: StatusIcon }) {
  if (icon === "move") return <Move size={13} aria-hidden="true" />;
  if (icon === "check") return <Check size={13} aria-hidden="true" />;
  if (icon === "x") return <X size={13} aria-hidden="true" />;
  if (icon === "alert") return <CircleAlert size={13} aria-hidden="true" />;
  return null;
}

interface PointerOrigin {
  id: number;
  x: number;
  y: number;
}

export function CaptureOverlay() {
  const [payload, setPayload] = useState<CapturePayload>(IDLE);
  const [reviewText, setReviewText] = useState("");
  const [liveText, setLiveText] = useState("");
  const [elapsedSeconds, setElapsedSeconds] = useState(0);
  const [level, setLevel] = useState<AudioLevel>(SILENCE);
  const [levelTick, setLevelTick] = useState(0);
  const [processingTick, setProcessingTick] = useState(0);
  const [accentColor, setAccentColor] = useState("violet");
  const [customAccentColor, setCustomAccentColor] = useState("");
  const [cardHeight, setCardHeight] = useState(COMPACT_CARD_HEIGHT);
  const [dragging, setDragging] = useState(false);
  const [nativeDragSupported, setNativeDragSupported] = useState(false);
  // The message of a failed save while its review is still pending: the
  // review stays on screen and editable instead of turning into an error card.
  const [reviewFailure, setReviewFailure] = useState<string | null>(null);
  // Raised when web fonts finish loading: the text may wrap differently.
  const [fontEpoch, setFontEpoch] = useState(0);

  const requestedHeight = useRef<number | null>(null);
  const lastPhase = useRef<string | null>(null);
  const shrinkTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const dragGeneration = useRef(0);
  const pointerOrigin = useRef<PointerOrigin | null>(null);
  const reviewPending = useRef(false);
  const cardRef = useRef<HTMLElement>(null);
  const transcriptRef = useRef<HTMLParagraphElement>(null);

  const phase = payload.phase;
  const displayText = liveText !== "" ? liveText : (payload.text ?? "");
  const dragDropEnabled = payload.dragDropEnabled ?? true;
  const errorMessage = phase === "error" ? (payload.message ?? "") : "";

  const cancelShrink = useCallback(() => {
    if (shrinkTimer.current !== null) clearTimeout(shrinkTimer.current);
    shrinkTimer.current = null;
  }, []);

  const applyHeight = useCallback((height: number) => {
    requestedHeight.current = height;
    setCardHeight(height);
    fireAndForget(resizeCaptureOverlay(height));
  }, []);

  useDocumentAttribute("data-view", "capture");
  useDocumentAttribute("data-capture-layout", isExpandedPhase(phase) ? "expanded" : "compact");

  useSubscription(onCaptureState, (next: CapturePayload) => {
    if (next.phase === "error" && reviewPending.current) {
      // A failed approval: the native side keeps the review pending, so keep
      // the editor (and the user's edits) and show why it failed.
      setReviewFailure(next.message ?? "");
      return;
    }
    reviewPending.current = next.phase === "review";
    setReviewFailure(null);
    setPayload(next);
    if (next.phase !== "paste-ready") {
      dragGeneration.current += 1;
      pointerOrigin.current = null;
      setDragging(false);
    }
    const text = next.text ?? "";
    if (!isBlank(text)) setLiveText(text);
    if (next.phase === "review" || next.phase === "displayed") setReviewText(text);
    if (next.phase === "recording" && text === "") {
      setElapsedSeconds(0);
      setLevel(SILENCE);
      setLiveText("");
      setCardHeight(COMPACT_CARD_HEIGHT);
      requestedHeight.current = null;
    }
  });

  useSubscription(onAudioLevel, (next: AudioLevel) => {
    setLevel((held) => smoothLevel(held, next));
    setLevelTick((tick) => tick + 1);
  });

  useSubscription(onSettingsUpdated, (settings: AppSettings) => {
    setAccentColor(settings.accentColor);
    setCustomAccentColor(settings.customAccentColor);
  });

  useEffect(() => {
    const fonts = document.fonts as FontFaceSet | undefined;
    if (!fonts?.addEventListener) return;
    const bump = () => setFontEpoch((epoch) => epoch + 1);
    fonts.addEventListener("loadingdone", bump);
    return () => fonts.removeEventListener("loadingdone", bump);
  }, []);

  useEffect(() => {
    let alive = true;
    getSettings().then(
      (settings) => {
        if (!alive || !settings) return;
        setAccentColor(settings.accentColor);
        setCustomAccentColor(settings.customAccentColor);
      },
      () => {},
    );
    dragTokenSupported().then(
      (supported) => alive && setNativeDragSupported(supported === true),
      () => alive && setNativeDragSupported(false),
    );
    return () => {
      alive = false;
    };
  }, []);

  // Card height protocol: growth at once, shrinking once the text has been
  // stable for a moment; review and displayed keep the window's own size.
  // The height is the drawn card's own: a count of characters cannot know how
  // wide they are (a full-width character is about twice a Latin one).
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
  }, [phase, displayText, errorMessage, fontEpoch, applyHeight, cancelShrink]);

  // A transcript taller than the largest card keeps its newest words in view.
  useLayoutEffect(() => {
    const transcript = transcriptRef.current;
    if (!transcript) return;
    transcript.scrollTop = transcript.scrollHeight;
    transcript.toggleAttribute("data-clipped", transcript.scrollHeight > transcript.clientHeight + 1);
  }, [displayText, cardHeight, phase, fontEpoch]);

  useEffect(
    () => () => {
      cancelShrink();
      dragGeneration.current += 1;
      pointerOrigin.current = null;
    },
    [cancelShrink],
  );

  useEffect(() => {
    if (phase !== "recording") return;
    const id = setInterval(() => setElapsedSeconds((s) => s + 1), ELAPSED_STEP_MS);
    return () => clearInterval(id);
  }, [phase]);

  useEffect(() => {
    if (!isProcessingPhase(phase)) return;
    const id = setInterval(() => setProcessingTick((t) => t + 1), PROCESSING_STEP_MS);
    return () => clearInterval(id);
  }, [phase]);

  useEffect(() => {
    if (!isAutoDismissPhase(phase)) return;
    const id = setTimeout(() => fireAndForget(dismissOverlay()), AUTO_DISMISS_DELAY_MS);
    return () => clearTimeout(id);
  }, [phase]);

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
      else if (DISMISSING_PHASES.has(phase)) fireAndForget(dismissOverlay());
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [phase, reviewText]);

  const bars = useMemo(() => {
    if (phase === "recording") return levelMeterBars(level, levelTick);
    if (isProcessingPhase(phase)) return processingBars(processingTick);
    return idleBars();
  }, [phase, level, levelTick, processingTick]);

  const canDrag = phase === "paste-ready" && dragDropEnabled && displayText !== "";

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
    event.dataTransfer.setData("text/plain", displayText);
    setPasteDragImage(event.dataTransfer, event.currentTarget);
    dragGeneration.current += 1;
    setDragging(true);
  };

  const onDragEnd = (event: DragEvent<HTMLElement>) => {
    dragGeneration.current += 1;
    setDragging(false);
    if (event.dataTransfer.dropEffect !== "none") fireAndForget(completePendingPaste());
  };

  const customStyle = accentStyle(customAccentColor);

  if (phase === "review") {
    return (
      <ReviewCard
        accentColor={accentColor}
        accentStyle={customStyle}
        proofreadingApplied={payload.proofreadingApplied === true}
        fileName={payload.fileName ?? ""}
        text={reviewText}
        failure={reviewFailure}
        onChange={(text) => {
          setReviewText(text);
          fireAndForget(updatePendingText(text));
        }}
        onApprove={() => fireAndForget(approvePendingWithText(reviewText))}
      />
    );
  }
  if (phase === "displayed") {
    return <ResultCard accentColor={accentColor} accentStyle={customStyle} text={reviewText} message={payload.message} />;
  }

  const status = captureStatus(payload, elapsedSeconds);
  if (!status) return <main className="capture-card capture-card--idle" style={customStyle} />;

  const pasteReady = phase === "paste-ready";
  const textSized = isTextSizedPhase(phase);
  const classes = ["capture-card", "capture-card--compact"];
  if (displayText !== "" && textSized) classes.push("capture-card--live");
  if (pasteReady) classes.push("capture-card--paste-ready");
  if (pasteReady && dragDropEnabled) classes.push("capture-card--paste-draggable");
  const webDrag = !nativeDragSupported;

  return (
    <main
      ref={cardRef}
      className={classes.join(" ")}
      data-tone={status.tone}
      data-accent={accentColor}
      data-dragging={dragging ? "true" : undefined}
      aria-live="polite"
      aria-label={pasteReady ? (dragDropEnabled ? T.ARIA_PASTE_DRAG : T.ARIA_PASTE_SELECT) : undefined}
      style={{ ...customStyle, height: `${cardHeight}px` }}
      draggable={pasteReady && dragDropEnabled && webDrag ? true : undefined}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerEnd}
      onPointerCancel={onPointerEnd}
      onDragStart={webDrag ? onDragStart : undefined}
      onDragEnd={webDrag ? onDragEnd : undefined}
    >
      {isProcessingPhase(phase) && <ProcessingRing height={cardHeight} />}
      <div className="capture-card__status">
        {status.brand ? (
          <span className="capture-card__brand" aria-hidden="true">
            <img className="capture-card__brand-mark" src={iconUrl} alt="" draggable={false} />
            {T.PRODUCT_NAME}
          </span>
        ) : (
          <span className="capture-card__status-label">
            <i aria-hidden="true">
              <StatusGlyph icon={status.icon} />
            </i>
            <strong>{status.title}</strong>
          </span>
        )}
        {status.meta !== "" && <span className="capture-card__meta">{status.meta}</span>}
      </div>
      {(isLivePhase(phase) || pasteReady) && displayText !== "" && (
        <p ref={transcriptRef} className="capture-card__live-transcript" aria-live="polite">
          {displayText}
        </p>
      )}
      {errorMessage !== "" && (
        <p className="capture-card__message" role="alert">
          {errorMessage}
        </p>
      )}
      {!pasteReady && <LevelMeter phase={phase} bars={bars} />}
    </main>
  );
}
