import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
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
 * The length of the shortest start of `text` that, laid out in a box of these
 * metrics, surely reaches the height cap, or -1 when the whole text does not
 * surely reach it. A start that reaches the cap shows the same lines in the
 * box as the whole text: the lines the cap shows end before it does.
 * "Surely" is: at least one line more than the cap holds, counting each hard
 * line as the fewest lines its characters can fit in.
 */
export function cappedLength(text: string, m: TextBoxMetrics): number {
  if (!(m.width > 0 && m.fontSize > 0 && m.lineHeight > 0 && m.cap > 0)) return -1;
  const needed = Math.ceil(m.cap / m.lineHeight) + 1;
  const em = m.fontSize;
  let lines = 0;
  let run = 0; // the least width of the hard line so far
  let limit = needed * m.width;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x0a) {
      lines += Math.max(1, Math.ceil(run / m.width));
      if (lines >= needed) return i + 1;
      run = 0;
      limit = (needed - lines) * m.width;
      continue;
    }
    run += advanceEm(c) * em;
    // A character is not cut from its trailing surrogate.
    if (run >= limit) return c >= 0xd800 && c <= 0xdbff && i + 1 < text.length ? i + 2 : i + 1;
  }
  // A line end at the very end opens no further line.
  if (text.length > 0 && text.charCodeAt(text.length - 1) !== 0x0a) lines += Math.max(1, Math.ceil(run / m.width));
  return lines >= needed ? text.length : -1;
}

/** Whether `text`, laid out in a box of these metrics, surely reaches the height cap. */
export function surelyCapped(text: string, m: TextBoxMetrics): boolean {
  return cappedLength(text, m) >= 0;
}

/** How far beyond the scroller's view, in its heights, texts are laid out. */
export const NEAR_SCREENS = 1;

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
 * The stylesheet's values for a first commit that already holds back the
 * right texts; the style read corrects them before anything is laid out.
 */
function guessedMetrics(): TextBoxMetrics {
  const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
  return { width: widthBound(), fontSize: 0.72 * rem, lineHeight: 1.6 * 0.72 * rem, cap: 9.6 * rem };
}

function sameMetrics(a: TextBoxMetrics, b: TextBoxMetrics): boolean {
  return a.width === b.width && a.fontSize === b.fontSize && a.lineHeight === b.lineHeight && a.cap === b.cap;
}

function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let e = element.parentElement; e; e = e.parentElement) {
    if (/(auto|scroll)/.test(getComputedStyle(e).overflowY)) return e;
  }
  return null;
}

function viewOf(scroller: HTMLElement | null): { top: number; bottom: number } {
  return scroller ? scroller.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
}

/** The ids among `held` whose box is on screen, from the layout as it stands. */
function inView(list: HTMLElement, entries: HistoryEntry[], held: ReadonlySet<string>): string[] {
  const view = viewOf(scrollParent(list));
  const boxes = list.querySelectorAll<HTMLElement>(TEXT_BOX);
  const ids: string[] = [];
  entries.forEach((entry, i) => {
    if (!held.has(entry.id) || !boxes[i]) return;
    const r = boxes[i].getBoundingClientRect();
    if (r.bottom > view.top && r.top < view.bottom) ids.push(entry.id);
  });
  return ids;
}

function cappedIds(entries: HistoryEntry[], metrics: TextBoxMetrics): ReadonlySet<string> {
  return new Set(entries.filter((e) => surelyCapped(e.text, metrics)).map((e) => e.id));
}

function sameSet(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const id of a) if (!b.has(id)) return false;
  return true;
}

function edited(set: ReadonlySet<string>, add: Iterable<string>, remove: Iterable<string> = []): ReadonlySet<string> {
  const next = new Set(set);
  for (const id of add) next.add(id);
  for (const id of remove) next.delete(id);
  return sameSet(set, next) ? set : next;
}

const NONE: ReadonlySet<string> = new Set();

/** How each text of the list is laid out now. */
export interface DeferredTexts {
  /** Out of layout: the box holds a placeholder at the capped height. */
  held: ReadonlySet<string>;
  /** Laid out only as far as the box shows (the length of that start), the whole text to follow. */
  started: ReadonlyMap<string, number>;
}

const WHOLE: DeferredTexts = { held: NONE, started: new Map() };

/**
 * Which history texts to keep out of layout: those that surely fill their
 * capped box and are not near the list's scroller view. Such a box keeps the
 * capped height, so nothing moves when its text fills in; one that goes out
 * of reach again gets its own scroll position back when it returns. `list`
 * holds the text boxes, one per entry in order.
 *
 * A text scrolled on screen is laid out, for the frame that shows it, only
 * as far as its box shows; the whole texts on screen and then those within
 * `NEAR_SCREENS` of the view follow one a frame, nearest first, so that no
 * task of the web process, which the capture overlay shares, lays out more
 * than one long text.
 */
export function useDeferredTexts(list: HTMLElement | null, entries: HistoryEntry[] | null): DeferredTexts {
  const observable = typeof IntersectionObserver !== "undefined";
  const [metrics, setMetrics] = useState<TextBoxMetrics | null>(() => (observable ? guessedMetrics() : null));
  // Laid out whole, and laid out as far as the box shows.
  const [near, setNear] = useState<ReadonlySet<string>>(NONE);
  const [glimpsed, setGlimpsed] = useState<ReadonlySet<string>>(NONE);
  // What the handlers below see of them between renders.
  const now = useRef({ near, glimpsed });
  useLayoutEffect(() => {
    now.current = { near, glimpsed };
  }, [near, glimpsed]);
  const savedScroll = useRef(new Map<string, number>());

  const candidates = useMemo(() => (metrics && entries ? cappedIds(entries, metrics) : NONE), [entries, metrics]);

  // At the start of the next frame, apart from the commit's task: the
  // metrics checked against the style and the box's width, then the texts on
  // screen, from the list laid out with every long text held back.
  useLayoutEffect(() => {
    if (!list || !metrics || !entries) return;
    const frame = requestAnimationFrame(() => {
      let settled = metrics;
      const styled = metricsFromStyle(list);
      if (styled && !sameMetrics(styled, settled)) {
        settled = styled;
        flushSync(() => setMetrics(styled));
      }
      // Should a box ever be wider than the window, its own width decides.
      const width = list.querySelector(TEXT_BOX)?.getBoundingClientRect().width ?? 0;
      if (width > settled.width) {
        settled = { ...settled, width };
        const wider = settled;
        flushSync(() => setMetrics(wider));
      }
      const held = settled === metrics ? candidates : cappedIds(entries, settled);
      const shown = inView(list, entries, held);
      flushSync(() => setGlimpsed((old) => edited(old, shown)));
    });
    return () => cancelAnimationFrame(frame);
  }, [list, entries, metrics, candidates]);

  // A wider window fits more on a line.
  useEffect(() => {
    if (!list || !observable) return;
    const resized = () => setMetrics((old) => (old && widthBound() > old.width ? { ...old, width: widthBound() } : old));
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, [list, observable]);

  useEffect(() => {
    if (!list || !entries || candidates.size === 0) return;
    const root = scrollParent(list);
    // Scroll events come before the frame is painted: what scrolled on
    // screen is started for that frame.
    const scrolled = () => {
      const { near, glimpsed } = now.current;
      const shown = inView(list, entries, candidates).filter((id) => !near.has(id) && !glimpsed.has(id));
      if (shown.length > 0) flushSync(() => setGlimpsed((old) => edited(old, shown)));
    };
    (root ?? window).addEventListener("scroll", scrolled, { passive: true });

    // Within reach: queued by distance from the view, laid out whole one a frame.
    const boxes = list.querySelectorAll<HTMLElement>(TEXT_BOX);
    const ids = new Map<Element, string>();
    entries.forEach((entry, i) => {
      if (boxes[i] && candidates.has(entry.id)) ids.set(boxes[i], entry.id);
    });
    const waiting = new Map<string, number>();
    let frame = 0;
    const next = () => {
      frame = 0;
      let nearest: string | undefined;
      for (const [id, distance] of waiting) if (nearest === undefined || distance < waiting.get(nearest)!) nearest = id;
      if (nearest === undefined) return;
      waiting.delete(nearest);
      setNear((old) => edited(old, [nearest]));
      if (waiting.size > 0) frame = requestAnimationFrame(next);
    };
    const reach = new IntersectionObserver(
      (changes) => {
        const view = viewOf(root);
        const left: string[] = [];
        for (const change of changes) {
          const id = ids.get(change.target);
          if (id === undefined) continue;
          if (change.isIntersecting) {
            const r = change.boundingClientRect;
            if (!now.current.near.has(id)) waiting.set(id, Math.max(view.top - r.bottom, r.top - view.bottom, 0));
          } else {
            waiting.delete(id);
            left.push(id);
            const top = change.target.scrollTop;
            if (top > 0 && now.current.near.has(id)) savedScroll.current.set(id, top);
          }
        }
        if (left.length > 0) {
          setNear((old) => edited(old, [], left));
          setGlimpsed((old) => edited(old, [], left));
        }
        if (waiting.size > 0 && frame === 0) frame = requestAnimationFrame(next);
      },
      { root, rootMargin: `${NEAR_SCREENS * 100}% 0px` },
    );
    ids.forEach((_, box) => reach.observe(box));
    return () => {
      (root ?? window).removeEventListener("scroll", scrolled);
      reach.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [list, entries, candidates]);

  const texts = useMemo((): DeferredTexts => {
    if (candidates.size === 0 || !entries || !metrics) return WHOLE;
    const held = new Set<string>();
    const started = new Map<string, number>();
    for (const entry of entries) {
      if (!candidates.has(entry.id) || near.has(entry.id)) continue;
      if (glimpsed.has(entry.id)) started.set(entry.id, cappedLength(entry.text, metrics));
      else held.add(entry.id);
    }
    return { held, started };
  }, [candidates, entries, metrics, near, glimpsed]);

  // A text back in reach gets its own scroll position once it is whole.
  useLayoutEffect(() => {
    if (!list || !entries || savedScroll.current.size === 0) return;
    const boxes = list.querySelectorAll<HTMLElement>(TEXT_BOX);
    entries.forEach((entry, i) => {
      const top = savedScroll.current.get(entry.id);
      if (top === undefined || !near.has(entry.id) || !boxes[i]) return;
      boxes[i].scrollTop = top;
      savedScroll.current.delete(entry.id);
    });
  }, [list, entries, near]);

  return texts;
}
