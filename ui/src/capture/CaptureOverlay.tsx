import { useRef } from "react";
import { accentStyle } from "../accent";
import { approvePendingWithText, onCaptureState, updatePendingText, useSubscription } from "../bridge";
import type { CapturePayload } from "../bridge";
import { useDocumentAttribute } from "../useDocumentAttribute";
import { CompactCard } from "./CompactCard";
import { fireAndForget } from "./fireAndForget";
import { isExpandedPhase } from "./phases";
import { ResultCard } from "./ResultCard";
import { ReviewCard } from "./ReviewCard";
import { useAutoDismiss, useElapsedSeconds } from "./useCaptureTimers";
import { isNewRecording, useCapturePayload } from "./useCapturePayload";
import { useCardHeight, useFontEpoch, useTranscriptFollow } from "./useCardHeight";
import { useCardPresence } from "./useCardPresence";
import { useLevelMeter } from "./useLevelMeter";
import { useOverlayAccent } from "./useOverlayAccent";
import { useOverlayKeys } from "./useOverlayKeys";
import { usePasteDrag } from "./usePasteDrag";
import "./capture.css";

/**
 * The capture overlay: follows the native side's "capture-state" and shows
 * the card of its phase. Review and displayed have cards of their own; every
 * other phase is the one compact card.
 */
export function CaptureOverlay() {
  const capture = useCapturePayload();
  const { payload, reviewText } = capture;
  const phase = payload.phase;
  const displayText = capture.liveText !== "" ? capture.liveText : (payload.text ?? "");
  const dragDropEnabled = payload.dragDropEnabled ?? true;
  const errorMessage = phase === "error" ? (payload.message ?? "") : "";
  const cardRef = useRef<HTMLElement>(null);
  const transcriptRef = useRef<HTMLParagraphElement>(null);

  useDocumentAttribute("data-view", "capture");
  useDocumentAttribute("data-capture-layout", isExpandedPhase(phase) ? "expanded" : "compact");

  const accent = useOverlayAccent();
  const meter = useLevelMeter(phase);
  const fontEpoch = useFontEpoch();
  const height = useCardHeight(cardRef, { phase, displayText, errorMessage, fontEpoch });
  useTranscriptFollow(transcriptRef, { displayText, cardHeight: height.cardHeight, phase, fontEpoch });
  const drawnGeneration = useCardPresence(capture.generation);
  const drag = usePasteDrag({
    canDrag: phase === "paste-ready" && dragDropEnabled && displayText !== "",
    dragDropEnabled,
    text: displayText,
    accentColor: accent.accentColor,
    customAccentColor: accent.customAccentColor,
  });
  const elapsed = useElapsedSeconds(phase);
  useAutoDismiss(phase, capture.generation, drawnGeneration);
  useOverlayKeys(phase, reviewText, capture.generation);

  useSubscription(onCaptureState, (next: CapturePayload) => {
    if (!capture.take(next)) return;
    if (next.phase !== "paste-ready") drag.reset();
    if (isNewRecording(next)) {
      elapsed.reset();
      meter.reset();
      height.reset();
    }
  });

  const customStyle = accentStyle(accent.customAccentColor);
  if (phase === "review") {
    return (
      <ReviewCard
        accentColor={accent.accentColor}
        accentStyle={customStyle}
        proofreadingApplied={payload.proofreadingApplied === true}
        fileName={payload.fileName ?? ""}
        text={reviewText}
        failure={capture.reviewFailure}
        onChange={(text) => {
          capture.setReviewText(text);
          fireAndForget(updatePendingText(text));
        }}
        onApprove={() => fireAndForget(approvePendingWithText(reviewText))}
      />
    );
  }
  if (phase === "displayed") {
    return <ResultCard accentColor={accent.accentColor} accentStyle={customStyle} text={reviewText} message={payload.message} />;
  }
  return (
    <CompactCard
      payload={payload}
      elapsedSeconds={elapsed.elapsedSeconds}
      displayText={displayText}
      errorMessage={errorMessage}
      dragDropEnabled={dragDropEnabled}
      accentColor={accent.accentColor}
      accentStyle={customStyle}
      cardHeight={height.cardHeight}
      cardRef={cardRef}
      transcriptRef={transcriptRef}
      bars={meter.bars}
      drag={drag}
    />
  );
}
