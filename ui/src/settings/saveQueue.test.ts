import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SettingsSaver } from "./saveQueue";

interface Pending {
  record: number;
  resolve: () => void;
  reject: (error: unknown) => void;
}

function rig() {
  let current = 0;
  const sent: Pending[] = [];
  const errors: string[] = [];
  const saver = new SettingsSaver<number>({
    delayMs: 180,
    current: () => current,
    save: (record) =>
      new Promise<void>((resolve, reject) => {
        sent.push({ record, resolve, reject });
      }),
    onError: (text) => errors.push(text),
  });
  // A change as the window makes it: the new record, then the delay restarts.
  const change = (record: number) => {
    current = record;
    saver.schedule();
  };
  return { saver, sent, errors, change };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("delayed, chained settings save", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("a burst of changes 100 ms apart saves once, about 180 ms after the last, with the last record", async () => {
    const { sent, change } = rig();
    change(1);
    await vi.advanceTimersByTimeAsync(100);
    change(2);
    await vi.advanceTimersByTimeAsync(100);
    change(3);
    await vi.advanceTimersByTimeAsync(179);
    expect(sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent.map((s) => s.record)).toEqual([3]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toHaveLength(1);
  });

  it("a change during a save queues behind it and is sent only after the first answered", async () => {
    const { sent, change, saver } = rig();
    change(1);
    await vi.advanceTimersByTimeAsync(180);
    expect(sent.map((s) => s.record)).toEqual([1]);
    change(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(sent).toHaveLength(1);
    expect(saver.busy()).toBe(true);
    sent[0].resolve();
    await settle();
    expect(sent.map((s) => s.record)).toEqual([1, 2]);
    sent[1].resolve();
    await settle();
    expect(saver.busy()).toBe(false);
  });

  it("a rejected save reports its text, the chain goes on, and the next change resends the whole record", async () => {
    const { sent, change, errors } = rig();
    change(1);
    await vi.advanceTimersByTimeAsync(180);
    change(2);
    await vi.advanceTimersByTimeAsync(180);
    sent[0].reject("ショートカットが重複しています。");
    await settle();
    expect(errors).toEqual(["ショートカットが重複しています。"]);
    expect(sent.map((s) => s.record)).toEqual([1, 2]);
    sent[1].reject(new Error("書き込めませんでした。"));
    await settle();
    expect(errors).toEqual(["ショートカットが重複しています。", "書き込めませんでした。"]);
    change(3);
    await vi.advanceTimersByTimeAsync(180);
    expect(sent.map((s) => s.record)).toEqual([1, 2, 3]);
  });

  it("a change still waiting for its delay is dropped when the window goes away", async () => {
    const { sent, change, saver } = rig();
    change(1);
    saver.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    change(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toHaveLength(0);
  });
});
