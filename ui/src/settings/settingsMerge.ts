// Folding a record that the native side announces ("settings-updated") into the
// window's working copy, so that a change made elsewhere (the tray's choice of
// a correction mode) is kept by the window's next save instead of undone.
import type { AppSettings } from "../bridge";

type Loose = Record<string, unknown>;

export function stableText(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(stableText).join(",")}]`;
  if (value !== null && typeof value === "object") {
    const record = value as Loose;
    return `{${Object.keys(record)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${stableText(record[k])}`)
      .join(",")}}`;
  }
  return JSON.stringify(value) ?? "null";
}

const same = (a: unknown, b: unknown) => stableText(a) === stableText(b);

/**
 * Takes from `incoming` each key that changed on the native side (it differs
 * from `nativeBase`, what the native side held before) unless the user has
 * edited that key since the window last sent or loaded it (`lastSent`).
 * Returns null when nothing is taken.
 */
export function mergeOutsideChange(
  latest: AppSettings,
  lastSent: AppSettings,
  nativeBase: AppSettings,
  incoming: AppSettings,
): AppSettings | null {
  const next = { ...(latest as unknown as Loose) };
  const from = incoming as unknown as Loose;
  const before = nativeBase as unknown as Loose;
  const sent = lastSent as unknown as Loose;
  let taken = false;
  for (const key of Object.keys(next)) {
    if (!(key in from) || same(from[key], before[key])) continue;
    if (!same(next[key], sent[key]) || same(next[key], from[key])) continue;
    next[key] = from[key];
    taken = true;
  }
  return taken ? (next as unknown as AppSettings) : null;
}
