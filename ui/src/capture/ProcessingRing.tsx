// A blurred dash that runs around the card outline while the text is processed.
export const RING_GLOW_DASH = 44;
export const RING_GLOW_OPACITY = 0.4;
export const RING_GLOW_BLUR_PX = 2;

export function ProcessingRing({ height }: { height: number }) {
  const rect = { x: 0.5, y: 0.5, width: 249, height: Math.max(1, height - 1), rx: 19.5, vectorEffect: "non-scaling-stroke" as const };
  return (
    <svg
      className="capture-card__processing-ring"
      viewBox={`0 0 250 ${height}`}
      preserveAspectRatio="none"
      aria-hidden="true"
      focusable="false"
    >
      <defs>
        <filter id="capture-ring-blur" x="-10%" y="-10%" width="120%" height="120%">
          <feGaussianBlur stdDeviation={RING_GLOW_BLUR_PX} />
        </filter>
      </defs>
      <rect className="capture-card__processing-ring-base" {...rect} />
      <rect
        className="capture-card__processing-ring-glow"
        {...rect}
        pathLength={100}
        // Inline so it beats the stylesheet's dash; the running animation still
        // beats the inline offset.
        style={{ strokeDasharray: `${RING_GLOW_DASH} ${100 - RING_GLOW_DASH}`, strokeDashoffset: 0, opacity: RING_GLOW_OPACITY }}
        filter="url(#capture-ring-blur)"
      />
    </svg>
  );
}
