// The two primitives every call goes through: the shell's injected object, or
// nothing at all (browser preview).

export interface OrvaneNative {
  label: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    orvaneNative?: OrvaneNative;
  }
}

// Read once: the shell places its object before any page script runs.
export const inShell: boolean = typeof window !== "undefined" && typeof window.orvaneNative !== "undefined";

function shell(): OrvaneNative {
  const native = window.orvaneNative;
  if (!native) throw new Error("the page is not running inside the shell");
  return native;
}

export function windowLabel(): string | null {
  return inShell ? shell().label : null;
}

export function invokeNative<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  return shell().invoke(command, args ?? {}) as Promise<T>;
}

export type Unsubscribe = () => void;

export function listenNative<T>(event: string, callback: (payload: T) => void): Promise<Unsubscribe> {
  return shell().listen(event, (payload) => callback(payload as T));
}
