import { useEffect, useRef } from "react";
import type { Unsubscribe } from "./native";

/**
 * Subscribes on mount and unsubscribes on unmount. A subscription that
 * resolves after the unmount is ended as soon as it resolves; one that fails
 * leaves the view as it was.
 */
export function useSubscription<T>(
  subscribe: (callback: (payload: T) => void) => Promise<Unsubscribe>,
  handler: (payload: T) => void,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let active = true;
    let unsubscribe: Unsubscribe | null = null;
    subscribe((payload) => {
      if (active) latest.current(payload);
    }).then(
      (stop) => {
        if (active) unsubscribe = stop;
        else stop();
      },
      () => {},
    );
    return () => {
      active = false;
      unsubscribe?.();
    };
  }, [subscribe]);
}
