import { useEffect } from "react";

/** Sets an attribute on the document element while mounted (null removes it). */
export function useDocumentAttribute(name: string, value: string | null): void {
  useEffect(() => {
    const root = document.documentElement;
    if (value === null) root.removeAttribute(name);
    else root.setAttribute(name, value);
  }, [name, value]);
  useEffect(() => () => document.documentElement.removeAttribute(name), [name]);
}
