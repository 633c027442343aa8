import type { CapturePhase } from "../bridge";

type Phase = CapturePhase | (string & {});

const LIVE = new Set<Phase>(["recording", "transcribing", "proofreading", "pasting"]);
const PROCESSING = new Set<Phase>(["transcribing", "proofreading", "pasting"]);
const AUTO_DISMISS = new Set<Phase>(["error", "saved", "rejected"]);

export const isLivePhase = (phase: Phase) => LIVE.has(phase);
export const isProcessingPhase = (phase: Phase) => PROCESSING.has(phase);
export const isTextSizedPhase = (phase: Phase) => LIVE.has(phase) || phase === "paste-ready";
export const isAutoDismissPhase = (phase: Phase) => AUTO_DISMISS.has(phase);
export const isExpandedPhase = (phase: Phase) => phase === "review" || phase === "displayed";

export function formatElapsed(seconds: number): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(seconds / 60))}:${pad(seconds % 60)}`;
}
