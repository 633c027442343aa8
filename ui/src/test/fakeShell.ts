import { vi } from "vitest";
import type { OrvaneNative } from "../bridge/native";

export interface FakeShell extends OrvaneNative {
  calls: Array<{ command: string; args: Record<string, unknown> | undefined }>;
  answers: Record<string, unknown>;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  commands(name?: string): Array<Record<string, unknown> | undefined>;
}

/**
 * A stand-in for the shell's injected object: records every invoke, answers
 * from a table (a function may throw to reject with its value), and lets the
 * test emit events.
 */
export function fakeShell(label = "capture", answers: Record<string, unknown> = {}): FakeShell {
  const calls: FakeShell["calls"] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const shell: FakeShell = {
    label,
    calls,
    answers,
    invoke(command, args) {
      calls.push({ command, args });
      const answer = shell.answers[command];
      try {
        return Promise.resolve(typeof answer === "function" ? answer(args) : (answer ?? null));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return Promise.resolve(() => set.delete(handler));
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    commands(name) {
      return calls.filter((c) => name === undefined || c.command === name).map((c) => c.args);
    },
  };
  return shell;
}

/** Installs the fake and loads a fresh copy of the module graph that reads it. */
export async function withShell<T>(shell: FakeShell | null, load: () => Promise<T>): Promise<T> {
  vi.resetModules();
  if (shell) window.orvaneNative = shell;
  else delete window.orvaneNative;
  return load();
}
