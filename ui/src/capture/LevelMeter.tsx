import type { CSSProperties } from "react";

export function LevelMeter({ phase, bars }: { phase: string; bars: readonly number[] }) {
  return (
    <div className="level-meter" data-phase={phase} aria-hidden="true">
      {bars.map((value, i) => (
        <span key={i} style={{ "--meter-level": String(value) } as CSSProperties} />
      ))}
    </div>
  );
}
