import { useCallback, useEffect, useMemo, useState } from "react";
import { onAudioLevel, useSubscription, type AudioLevel } from "../bridge";
import { idleBars, levelMeterBars, processingBars, smoothLevel } from "./levelMeter";
import { isProcessingPhase } from "./phases";

const PROCESSING_STEP_MS = 80;
const SILENCE: AudioLevel = { rms: 0, peak: 0 };

/** The meter's bars: the microphone level while recording, a running wave while processing. */
export function useLevelMeter(phase: string): { bars: readonly number[]; reset: () => void } {
  const [level, setLevel] = useState<AudioLevel>(SILENCE);
  const [levelTick, setLevelTick] = useState(0);
  const [processingTick, setProcessingTick] = useState(0);

  useSubscription(onAudioLevel, (next: AudioLevel) => {
    setLevel((held) => smoothLevel(held, next));
    setLevelTick((tick) => tick + 1);
  });

  useEffect(() => {
    if (!isProcessingPhase(phase)) return;
    const id = setInterval(() => setProcessingTick((t) => t + 1), PROCESSING_STEP_MS);
    return () => clearInterval(id);
  }, [phase]);

  const bars = useMemo(() => {
    if (phase === "recording") return levelMeterBars(level, levelTick);
    if (isProcessingPhase(phase)) return processingBars(processingTick);
    return idleBars();
  }, [phase, level, levelTick, processingTick]);

  const reset = useCallback(() => setLevel(SILENCE), []);
  return { bars, reset };
}
