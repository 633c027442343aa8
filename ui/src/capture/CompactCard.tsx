import type { RefObject } from "react";
import type { AccentStyle } from "../accent";
import iconUrl from "../assets/orvane-icon.png";
import type { CapturePayload } from "../bridge";
import { Check, CircleAlert, Move, X } from "../icons";
import { captureStatus, type CaptureStatus, type StatusIcon } from "./captureStatus";
import { LevelMeter } from "./LevelMeter";
import { isLivePhase, isProcessingPhase, isTextSizedPhase } from "./phases";
import { ProcessingRing } from "./ProcessingRing";
import type { PasteDrag } from "./usePasteDrag";
import * as T from "./texts";

function StatusGlyph({ icon }: { icon: StatusIcon }) {
  if (icon === "move") return <Move size={13} aria-hidden="true" />;
  if (icon === "check") return <Check size={13} aria-hidden="true" />;
  if (icon === "x") return <X size={13} aria-hidden="true" />;
  if (icon === "alert") return <CircleAlert size={13} aria-hidden="true" />;
  return null;
}

/** The card's top line: the product mark while live, else an icon and title; the meta text on the right. */
function CardStatus({ status }: { status: CaptureStatus }) {
  return (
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
  );
}

interface CompactCardProps {
  payload: CapturePayload;
  elapsedSeconds: number;
  /** The live or paste-ready text. */
  displayText: string;
  errorMessage: string;
  dragDropEnabled: boolean;
  accentColor: string;
  accentStyle: AccentStyle;
  cardHeight: number;
  cardRef: RefObject<HTMLElement | null>;
  transcriptRef: RefObject<HTMLParagraphElement | null>;
  bars: readonly number[];
  drag: PasteDrag;
}

/**
 * The small card of every phase but review and displayed: idle (empty),
 * recording, the processing phases, paste-ready and the outcomes (saved,
 * rejected, error). One element throughout, so a capture's card changes in
 * place from phase to phase.
 */
export function CompactCard(props: CompactCardProps) {
  const { payload, displayText, errorMessage, dragDropEnabled, drag } = props;
  const phase = payload.phase;
  const status = captureStatus(payload, props.elapsedSeconds);
  if (!status) return <main className="capture-card capture-card--idle" style={props.accentStyle} />;

  const pasteReady = phase === "paste-ready";
  const classes = ["capture-card", "capture-card--compact"];
  if (displayText !== "" && isTextSizedPhase(phase)) classes.push("capture-card--live");
  if (pasteReady) classes.push("capture-card--paste-ready");
  if (pasteReady && dragDropEnabled) classes.push("capture-card--paste-draggable");

  return (
    <main
      ref={props.cardRef}
      className={classes.join(" ")}
      data-tone={status.tone}
      data-accent={props.accentColor}
      data-dragging={drag.dragging ? "true" : undefined}
      aria-live="polite"
      aria-label={pasteReady ? (dragDropEnabled ? T.ARIA_PASTE_DRAG : T.ARIA_PASTE_SELECT) : undefined}
      style={{ ...props.accentStyle, height: `${props.cardHeight}px` }}
      draggable={pasteReady && dragDropEnabled && drag.webDrag ? true : undefined}
      {...drag.handlers}
    >
      {isProcessingPhase(phase) && <ProcessingRing height={props.cardHeight} />}
      <CardStatus status={status} />
      {(isLivePhase(phase) || pasteReady) && displayText !== "" && (
        <p ref={props.transcriptRef} className="capture-card__live-transcript" aria-live="polite">
          {displayText}
        </p>
      )}
      {errorMessage !== "" && (
        <p className="capture-card__message" role="alert">
          {errorMessage}
        </p>
      )}
      {!pasteReady && <LevelMeter phase={phase} bars={props.bars} />}
    </main>
  );
}
