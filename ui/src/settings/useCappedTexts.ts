import { useEffect, useLayoutEffect, useMemo, useState } from "react";
import { flushSync } from "react-dom";
import type { HistoryEntry } from "../bridge";

/**
 * What decides whether a text fills its box, in CSS pixels: a width no line
 * of the box exceeds, the text's font size and line height, and the box's
 * height cap.
 */
export interface TextBoxMetrics {
  width: number;
  fontSize: number;
  lineHeight: number;
  cap: number;
}

// Lower bounds of a character's advance in em, for any face the stacks fall
// back to. Ideographs are drawn on the full em in CJK faces; kana (narrower
// in proportional faces), CJK punctuation (halved where it is trimmed),
// Hangul and full-width forms keep at least half of it; the thinnest Latin
// glyphs (i, l, ', |) are about .2em. Everything else counts as nothing:
// spaces hang at a line's end in pre-wrap, marks combine, emoji vary.
const IDEOGRAPH_EM = 0.8;
const WIDE_EM = 0.5;
const NARROW_EM = 0.1;

function advanceEm(c: number): number {
  if (c >= 0x21 && c <= 0x7e) return NARROW_EM;
  if (c < 0x3001) return c >= 0xc0 && c <= 0x17f ? NARROW_EM : 0;
  if (c <= 0x3029) return WIDE_EM;
  if (c >= 0x3041 && c <= 0x30ff) return c === 0x3099 || c === 0x309a ? 0 : WIDE_EM;
  if (c >= 0x3400 && c <= 0x9fff) return IDEOGRAPH_EM;
  if (c >= 0xac00 && c <= 0xd7a3) return WIDE_EM;
  if (c >= 0xd840 && c <= 0xd8bf) return IDEOGRAPH_EM; // lead surrogate of planes 2 and 3
  if (c >= 0xf900 && c <= 0xfaff) return IDEOGRAPH_EM;
  if (c >= 0xff01 && c <= 0xff60) return WIDE_EM;
  if (c >= 0xff61 && c <= 0xffdc) return NARROW_EM; // half-width forms
  return 0;
}

/**
 * Whether `text`, laid out in a box of these metrics, surely reaches the
 * height cap: it needs at least one line more than the cap holds, counting
 * each hard line as the fewest lines its characters can fit in.
 */
export function surelyCapped(text: string, m: TextBoxMetrics): boolean {
  if (!(m.width > 0 && m.fontSize > 0 && m.lineHeight > 0 && m.cap > 0)) return false;
  const needed = Math.ceil(m.cap / m.lineHeight) + 1;
  const em = m.fontSize;
  let lines = 0;
  let run = 0; // the least width of the hard line so far
  let limit = needed * m.width;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x0a) {
      lines += Math.max(1, Math.ceil(run / m.width));
      if (lines >= needed) return true;
      run = 0;
      limit = (needed - lines) * m.width;
      continue;
    }
    run += advanceEm(c) * em;
    if (run >= limit) return true;
  }
  // A line end at the very end opens no further line.
  if (text.length > 0 && text.charCodeAt(text.length - 1) !== 0x0a) lines += Math.max(1, Math.ceil(run / m.width));
  return lines >= needed;
}

const TEXT_BOX = ".history-item__text";

// No box of this page is wider than the window, or than the page's least
// width in a narrower window.
function widthBound(): number {
  return Math.max(window.innerWidth, parseFloat(getComputedStyle(document.body).minWidth) || 0);
}

/** The metrics of the list's text boxes from their style alone: nothing is laid out for it. */
function metricsFromStyle(list: HTMLElement): TextBoxMetrics | null {
  const box = list.querySelector<HTMLElement>(TEXT_BOX);
  if (!box) return null;
  const style = getComputedStyle(box);
  return { width: widthBound(), fontSize: parseFloat(style.fontSize), lineHeight: parseFloat(style.lineHeight), cap: parseFloat(style.maxHeight) };
}

/**
 * The stylesheet's values, for a first commit that already marks the right
 * texts; the style read corrects them before anything is laid out.
 */
function guessedMetrics(): TextBoxMetrics {
  const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
  return { width: widthBound(), fontSize: 0.72 * rem, lineHeight: 1.6 * 0.72 * rem, cap: 9.6 * rem };
}

function sameMetrics(a: TextBoxMetrics, b: TextBoxMetrics): boolean {
  return a.width === b.width && a.fontSize === b.fontSize && a.lineHeight === b.lineHeight && a.cap === b.cap;
}

const NONE: ReadonlySet<string> = new Set();

/**
 * The ids of the entries whose text surely fills its capped box. Such a box
 * is as high as the cap whether its text is rendered or not, so the
 * stylesheet leaves the text unrendered while it is away from the view and
 * nothing moves when it is rendered. `list` holds the text boxes.
 */
export function useCappedTexts(list: HTMLElement | null, entries: HistoryEntry[] | null): ReadonlySet<string> {
  const [metrics, setMetrics] = useState<TextBoxMetrics>(guessedMetrics);
  const capped = useMemo(
    () => (entries ? new Set(entries.filter((e) => surelyCapped(e.text, metrics)).map((e) => e.id)) : NONE),
    [entries, metrics],
  );

  // At the start of the next frame, apart from the commit's task: the
  // metrics checked against the style, and against the box's width should a
  // box ever be wider than the window.
  useLayoutEffect(() => {
    if (!list || !entries) return;
    const frame = requestAnimationFrame(() => {
      let settled = metricsFromStyle(list) ?? metrics;
      const width = list.querySelector(TEXT_BOX)?.getBoundingClientRect().width ?? 0;
      if (width > settled.width) settled = { ...settled, width };
      if (!sameMetrics(settled, metrics)) flushSync(() => setMetrics(settled));
    });
    return () => cancelAnimationFrame(frame);
  }, [list, entries, metrics]);

  // A wider window fits more on a line.
  useEffect(() => {
    if (!list) return;
    const resized = () => setMetrics((old) => (widthBound() > old.width ? { ...old, width: widthBound() } : old));
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, [list]);

  return capped;
}
