import type { CSSProperties } from "react";

const CUSTOM_ACCENT = /^#[0-9a-fA-F]{6}$/;

export type AccentStyle = CSSProperties & Record<`--${string}`, string>;

/**
 * The inline custom properties of a custom accent colour: "#" and six hex
 * digits in either case; anything else gives no properties at all.
 */
export function accentStyle(value: string | null | undefined): AccentStyle {
  if (typeof value !== "string" || !CUSTOM_ACCENT.test(value)) return {};
  const c = value.toLowerCase();
  return {
    "--color-accent": c,
    "--color-accent-strong": `color-mix(in srgb, ${c} 72%, #111827)`,
    "--color-accent-soft": `color-mix(in srgb, ${c} 10%, #ffffff)`,
    "--color-accent-ring": `color-mix(in srgb, ${c} 42%, transparent)`,
    "--color-focus": `color-mix(in srgb, ${c} 84%, #111827)`,
  };
}
