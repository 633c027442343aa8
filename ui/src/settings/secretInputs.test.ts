import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SecretProvider, SecretStatus } from "../bridge";
import { SecretInputs, type KeyInputs } from "./secretInputs";

function rig(options: { save?: (key: SecretProvider, value: string) => Promise<void>; status?: () => Promise<SecretStatus> } = {}) {
  const saved: Array<[SecretProvider, string]> = [];
  const shown: KeyInputs[] = [];
  const statuses: SecretStatus[] = [];
  const errors: string[] = [];
  let cleared = 0;
  const inputs = new SecretInputs({
    delayMs: 450,
    saveSecret:
      options.save ??
      (async (key, value) => {
        saved.push([key, value]);
      }),
    secretStatus: options.status ?? (async () => ({ openrouter: saved.length > 0, compatible: false, soniox: false })),
    onInputs: (i) => shown.push(i),
    onStatus: (s) => statuses.push(s),
    clearError: () => {
      cleared += 1;
    },
    onError: (t) => errors.push(t),
  });
  return { inputs, saved, shown, statuses, errors, cleared: () => cleared };
}

describe("API key fields", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("saves 450 ms after the last keystroke, trimmed, then refreshes the status; the field keeps the text", async () => {
    const r = rig();
    r.inputs.edit("openrouter", " sk");
    await vi.advanceTimersByTimeAsync(300);
    r.inputs.edit("openrouter", " sk-or-1 ");
    await vi.advanceTimersByTimeAsync(449);
    expect(r.saved).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.saved).toEqual([["openrouter", "sk-or-1"]]);
    expect(r.statuses.at(-1)?.openrouter).toBe(true);
    expect(r.inputs.current().openrouter).toBe(" sk-or-1 ");
    expect(r.cleared()).toBe(2);
  });

  it("leaving the field within 450 ms saves once, at the loss of focus", async () => {
    const r = rig();
    r.inputs.edit("soniox", "abc");
    await r.inputs.commit("soniox", "abc");
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.saved).toEqual([["soniox", "abc"]]);
    // The text stays, so a later blur saves the same key again.
    await r.inputs.commit("soniox", r.inputs.current().soniox);
    expect(r.saved).toEqual([["soniox", "abc"], ["soniox", "abc"]]);
  });

  it("blanks schedule nothing and save nothing, also at the loss of focus", async () => {
    const r = rig();
    r.inputs.edit("compatible", "   ");
    await r.inputs.commit("compatible", "   ");
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.saved).toEqual([]);
    expect(r.inputs.current().compatible).toBe("   ");
  });

  it("a failed save keeps the typed text and reports the failure", async () => {
    const r = rig({ save: () => Promise.reject("キーを保存できませんでした。") });
    r.inputs.edit("openrouter", "sk-1");
    await vi.advanceTimersByTimeAsync(450);
    expect(r.errors).toEqual(["キーを保存できませんでした。"]);
    expect(r.inputs.current().openrouter).toBe("sk-1");
    expect(r.statuses).toEqual([]);
  });

  it("text typed while a save is on its way stays in the field", async () => {
    let finish: () => void = () => {};
    const r = rig({ save: () => new Promise<void>((resolve) => (finish = resolve)) });
    r.inputs.edit("openrouter", "first");
    await vi.advanceTimersByTimeAsync(450);
    r.inputs.edit("openrouter", "second");
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.inputs.current().openrouter).toBe("second");
  });

  it("a failing status read after a stored key is reported; the text stays", async () => {
    const r = rig({ status: () => Promise.reject("状態を読み取れませんでした。") });
    r.inputs.edit("openrouter", "k");
    await vi.advanceTimersByTimeAsync(450);
    expect(r.errors).toEqual(["状態を読み取れませんでした。"]);
    expect(r.inputs.current().openrouter).toBe("k");
  });

  it("a key typed in two bursts, each past the delay, is stored whole", async () => {
    const r = rig();
    // As a field hands over its text: the whole of it at every keystroke.
    const type = (text: string) => {
      for (const ch of text) r.inputs.edit("soniox", r.inputs.current().soniox + ch);
    };
    type("abc");
    await vi.advanceTimersByTimeAsync(1500);
    type("def");
    await vi.advanceTimersByTimeAsync(1500);
    expect(r.saved).toEqual([
      ["soniox", "abc"],
      ["soniox", "abcdef"],
    ]);
    expect(r.inputs.current().soniox).toBe("abcdef");
    // Leaving the field afterwards stores the same whole key again.
    await r.inputs.commit("soniox", r.inputs.current().soniox);
    expect(r.saved.at(-1)).toEqual(["soniox", "abcdef"]);
  });

  it("the providers' timers are independent", async () => {
    const r = rig();
    r.inputs.edit("openrouter", "a");
    await vi.advanceTimersByTimeAsync(200);
    r.inputs.edit("soniox", "b");
    await vi.advanceTimersByTimeAsync(250);
    expect(r.saved).toEqual([["openrouter", "a"]]);
    await vi.advanceTimersByTimeAsync(200);
    expect(r.saved).toEqual([["openrouter", "a"], ["soniox", "b"]]);
  });
});
