export interface ObsidianIconProps {
  size?: number;
  strokeWidth?: number;
}

/** The program's own Obsidian figure; a stroke width is accepted and ignored. */
export function ObsidianIcon({ size = 16 }: ObsidianIconProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" aria-hidden="true" focusable="false">
      <path fill="currentColor" d="M7.1 3.2 13.9 2l5.2 5.6-1.4 9.4-5.8 4.5-6.7-4.3L4 8.2l3.1-5Z" />
      <path fill="#ffffff" fillOpacity={0.96} d="m8.2 5.1 4.7-.8 3.8 4.1-1 6.9-3.9 3-4.5-2.9-1-5.7 1.9-4.6Z" />
      <path fill="currentColor" fillOpacity={0.68} d="m12.9 4.3 3.8 4.1-4.3 1.8-4.2-5.1 4.7-.8Z" />
      <path fill="currentColor" fillOpacity={0.44} d="m12.4 10.2 4.3-1.8-1 6.9-3.9 3-.4-8.1Z" />
    </svg>
  );
}
