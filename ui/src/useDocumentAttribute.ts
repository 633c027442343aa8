import { useLayoutEffect } from "react";

/**
 * Sets an attribute on the document element while mounted (null removes it).
 * Set before the browser paints, so the frame that shows a new view already
 * has its layout: a frame drawn with the previous one stays visible under a
 * translucent card on some screens.
 */
export function useDocumentAttribute(name: string, value: string | null): void {
  useLayoutEffect(() => {
    const root = document.documentElement;
    if (value === null) root.removeAttribute(name);
    else root.setAttribute(name, value);
  }, [name, value]);
  useLayoutEffect(() => () => document.documentElement.removeAttribute(name), [name]);
}
