import type { AudioLevel } from "../bridge";

export const METER_BAR_COUNT = 18;
const SILENT_BAR = 0.18;
const IDLE_BAR = 0.08;

/** Rises show at once; falls decay. */
export function smoothLevel(held: AudioLevel, next: AudioLevel): AudioLevel {
  return {
    rms: next.rms > held.rms ? next.rms : 0.58 * held.rms + 0.42 * next.rms,
    peak: next.peak > held.peak ? next.peak : 0.62 * held.peak + 0.38 * next.peak,
  };
}

/** A fixed pattern between 0.38 and 1 that keeps the bars from moving in lockstep. */
export function levelMeterWeights(i: number): number {
  return 0.38 + (0.38 * (Math.sin(1.37 * i) + 1)) / 2 + (0.24 * (Math.sin(0.53 * i + 1.8) + 1)) / 2;
}

const clamp01 = (value: number) => Math.min(1, Math.max(0, value));

export function levelMeterBars(level: AudioLevel, tick: number): number[] {
  const a = clamp01(level.rms * 7.5);
  const b = clamp01(level.peak * 1.6);
  const energy = Math.max(a, 0.78 * b);
  return Array.from({ length: METER_BAR_COUNT }, (_, i) => {
    const motion = 0.82 + 0.18 * Math.sin(0.72 * tick + 1.41 * i);
    return Math.min(1, Math.max(SILENT_BAR, SILENT_BAR + energy * levelMeterWeights(i) * motion));
  });
}

export function processingBars(tick: number): number[] {
  return Array.from({ length: METER_BAR_COUNT }, (_, i) => 0.1 + (0.2 * (Math.sin(0.7 * i - 0.38 * tick) + 1)) / 2);
}

export function idleBars(): number[] {
  return Array.from({ length: METER_BAR_COUNT }, () => IDLE_BAR);
}
