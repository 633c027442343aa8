import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeShell, withShell, type FakeShell } from "../test/fakeShell";

let shell: FakeShell;

async function mount(answers: Record<string, unknown> = {}) {
  shell = fakeShell("capture", { drag_token_supported: true, ...answers });
  // Load under real timers: the module loader may use them itself.
  const { CaptureOverlay } = await withShell(shell, () => import("./CaptureOverlay"));
  vi.useFakeTimers();
  const view = render(<CaptureOverlay />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  return view;
}

// The native side answers a show's capture_card_ready only once the test calls the function returned.
async function mountWithReadyHeld(): Promise<() => void> {
  let reached = () => {};
  await mount({
    capture_card_ready: () =>
      new Promise<null>((resolve) => {
        reached = () => resolve(null);
      }),
  });
  return () => reached();
}

async function emit(event: string, payload: unknown) {
  await act(async () => {
    shell.emit(event, payload);
  });
}

async function wait(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const heights = () => shell.commands("resize_capture_overlay").map((args) => args?.height);
const card = () => document.querySelector("main.capture-card") as HTMLElement;

afterEach(() => {
  vi.useRealTimers();
});

describe("capture overlay state", () => {
  it("subscribes once each and takes the accent from the settings", async () => {
    await mount({ get_settings: { accentColor: "green", customAccentColor: "#112233" } });
    expect(shell.listenerCount("capture-state")).toBe(1);
    expect(shell.listenerCount("audio-level")).toBe(1);
    expect(shell.listenerCount("settings-updated")).toBe(1);
    expect(card().className).toContain("capture-card--idle");
    expect(card().style.getPropertyValue("--color-accent")).toBe("#112233");
    await emit("capture-state", { phase: "recording" });
    expect(card().dataset.accent).toBe("green");
    await emit("settings-updated", { accentColor: "rose", customAccentColor: "" });
    expect(card().dataset.accent).toBe("rose");
    expect(card().style.getPropertyValue("--color-accent")).toBe("");
  });

  it("asks for nothing while idle and for the compact height when a capture starts", async () => {
    await mount();
    expect(heights()).toEqual([]);
    await emit("capture-state", { phase: "recording" });
    expect(heights()).toEqual([73]);
  });

  it("grows at once and shrinks once the text has settled, the latest target winning", async () => {
    await mount();
    await emit("capture-state", { phase: "recording" });
    // jsdom lays nothing out, so the view falls back on its estimate here;
    // the browser suite checks the measured heights.
    await emit("capture-state", { phase: "recording", text: "a".repeat(40) });
    expect(heights()).toEqual([73, 110]);
    await emit("capture-state", { phase: "recording", text: "a".repeat(80) });
    expect(heights()).toEqual([73, 110, 127]);
    expect(card().style.height).toBe("127px");
    await emit("capture-state", { phase: "recording", text: "a".repeat(45) });
    await wait(50);
    await emit("capture-state", { phase: "recording", text: "a".repeat(5) });
    await wait(99);
    expect(heights()).toEqual([73, 110, 127]);
    await wait(1);
    expect(heights()).toEqual([73, 110, 127, 93]);
    expect(card().style.height).toBe("93px");
  });

  it("a new capture after a long transcript starts from scratch", async () => {
    await mount();
    await emit("capture-state", { phase: "recording" });
    await emit("capture-state", { phase: "recording", text: "x\n".repeat(10) });
    await wait(3000);
    await emit("audio-level", { rms: 0.2, peak: 0.5 });
    await emit("capture-state", { phase: "transcribing" });
    await emit("capture-state", { phase: "recording" });
    expect(heights().at(-1)).toBe(73);
    expect(card().style.height).toBe("73px");
    expect(screen.getByText("00:00")).toBeTruthy();
    expect(document.querySelector(".capture-card__live-transcript")).toBeNull();
    const bars = [...document.querySelectorAll<HTMLElement>(".level-meter span")];
    expect(bars.every((bar) => bar.style.getPropertyValue("--meter-level") === "0.18")).toBe(true);
  });

  it("a capture that starts right after another one's text grows again with its own text", async () => {
    await mount();
    await emit("capture-state", { phase: "recording" });
    await emit("capture-state", { phase: "recording", text: "a".repeat(40) });
    await emit("capture-state", { phase: "recording" });
    await emit("capture-state", { phase: "recording", text: "a".repeat(40) });
    expect(card().style.height).toBe("110px");
    expect(heights().at(-1)).toBe(110);
  });

  it("keeps counting the elapsed time through live transcript updates", async () => {
    await mount();
    await emit("capture-state", { phase: "recording" });
    await wait(2000);
    await emit("capture-state", { phase: "recording", text: "hello" });
    await wait(1000);
    expect(screen.getByText("00:03")).toBeTruthy();
    expect(screen.getByText("hello")).toBeTruthy();
    await emit("capture-state", { phase: "transcribing" });
    // the last transcript stays in view while processing
    expect(screen.getByText("hello")).toBeTruthy();
    expect(document.querySelector(".capture-card__processing-ring")).not.toBeNull();
  });

  it("paste-ready asks for its height once and nothing more after", async () => {
    await mount();
    await emit("capture-state", { phase: "recording" });
    await emit("capture-state", { phase: "paste-ready", text: "a".repeat(80), dragDropEnabled: true });
    expect(heights()).toEqual([73, 127]);
    await wait(500);
    expect(heights()).toEqual([73, 127]);
    expect(card().className).toContain("capture-card--paste-draggable");
    expect(card().getAttribute("aria-label")).toBe("文字起こし結果。インジケーターの好きな場所から入力欄へドラッグして貼り付け");
    expect(document.querySelector(".level-meter")).toBeNull();
  });

  it("an unknown phase draws the invisible card at the compact height", async () => {
    await mount();
    await emit("capture-state", { phase: "recording", text: "a".repeat(30) });
    await emit("capture-state", { phase: "warming-up" });
    expect(heights().at(-1)).toBe(73);
    expect(card().className).toContain("capture-card--idle");
  });

  it("keeps transcripts, history texts and messages as plain text", async () => {
    await mount();
    const markup = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    await emit("capture-state", { phase: "recording", text: markup });
    expect(screen.getByText(markup)).toBeTruthy();
    expect(document.querySelector(".capture-card b, .capture-card img[src=x]")).toBeNull();
    await emit("capture-state", { phase: "error", message: markup });
    expect(screen.getByRole("alert").textContent).toBe(markup);
    expect(document.querySelector(".capture-card b")).toBeNull();
  });
});

describe("the card's place on screen", () => {
  const frames = () => wait(32); // two animation frames
  const drawnAt = (generation: number, width = window.innerWidth, height = window.innerHeight) => ({
    generation,
    width,
    height,
  });
  const resizePage = async (width: number, height: number) => {
    await act(async () => {
      Object.assign(window, { innerWidth: width, innerHeight: height });
      window.dispatchEvent(new Event("resize"));
    });
  };

  it("says it holds each show's card at once and that it is drawn after the frame", async () => {
    await mount();
    await emit("capture-state", { phase: "recording", generation: 1 });
    expect(shell.commands("capture_card_ready")).toEqual([{ generation: 1 }]);
    expect(shell.commands("capture_card_drawn")).toEqual([]);
    // the height is asked for before the window may come up
    const sent = shell.calls.map((c) => c.command).filter((c) => c !== "get_settings" && c !== "drag_token_supported");
    expect(sent).toEqual(["resize_capture_overlay", "capture_card_ready"]);
    await frames();
    expect(shell.commands("capture_card_drawn")).toEqual([drawnAt(1)]);
    // updates of the card on screen name no show and say nothing
    await emit("capture-state", { phase: "recording", text: "こんにちは" });
    await emit("capture-state", { phase: "transcribing", generation: 1 });
    await frames();
    expect(shell.commands("capture_card_ready")).toHaveLength(1);
    expect(shell.commands("capture_card_drawn")).toHaveLength(1);
    // a newer card before the frame takes over
    await emit("capture-state", { phase: "error", message: "失敗", generation: 2 });
    await emit("capture-state", { phase: "recording", generation: 3 });
    await frames();
    expect(shell.commands("capture_card_ready")).toEqual([{ generation: 1 }, { generation: 2 }, { generation: 3 }]);
    expect(shell.commands("capture_card_drawn")).toEqual([drawnAt(1), drawnAt(3)]);
  });

  it("counts a card drawn only from a frame after its show has reached the window", async () => {
    const reached = await mountWithReadyHeld();
    await emit("capture-state", { phase: "error", message: "失敗", generation: 2 });
    await frames();
    expect(shell.commands("capture_card_drawn")).toEqual([]);
    await act(async () => reached());
    expect(shell.commands("capture_card_drawn")).toEqual([]);
    await frames();
    expect(shell.commands("capture_card_drawn")).toEqual([drawnAt(2)]);
  });

  it("tells the size of each frame drawn at a new size, and only once the show has reached the window", async () => {
    const reached = await mountWithReadyHeld();
    const [width, height] = [window.innerWidth, window.innerHeight];
    try {
      await emit("capture-state", { phase: "error", message: "失敗", generation: 2 });
      await resizePage(298, 121);
      await frames();
      expect(shell.commands("capture_card_drawn")).toEqual([]);
      await act(async () => reached());
      await frames();
      expect(shell.commands("capture_card_drawn")).toEqual([drawnAt(2, 298, 121)]);
      // the window grows for the error card: its frame at the new size is told
      await resizePage(298, 170);
      await frames();
      expect(shell.commands("capture_card_drawn")).toEqual([drawnAt(2, 298, 121), drawnAt(2, 298, 170)]);
      // two resizes within a frame: the size the frame was drawn at
      await resizePage(480, 121);
      await resizePage(480, 200);
      await frames();
      expect(shell.commands("capture_card_drawn").slice(2)).toEqual([drawnAt(2, 480, 200)]);
    } finally {
      Object.assign(window, { innerWidth: width, innerHeight: height });
    }
  });

  it("holds a failed approval's show too, keeping the review", async () => {
    await mount();
    await emit("capture-state", { phase: "review", text: "本文", fileName: "2026-01-15.md", generation: 4 });
    await frames();
    await emit("capture-state", { phase: "error", message: "保存できません", generation: 5 });
    expect(screen.getByLabelText("保存する本文")).toBeTruthy();
    await frames();
    expect(shell.commands("capture_card_drawn")).toEqual([drawnAt(4), drawnAt(5)]);
  });

  it.each(["saved", "rejected", "error"])("%s dismisses its own card 1400 ms after it is drawn", async (phase) => {
    await mount();
    await emit("capture-state", { phase, generation: 6 });
    await frames();
    expect(shell.commands("capture_card_drawn")).toEqual([drawnAt(6)]);
    await wait(1399);
    expect(shell.commands("dismiss_overlay")).toHaveLength(0);
    await wait(1);
    expect(shell.commands("dismiss_overlay")).toEqual([{ generation: 6 }]);
  });

  it("counts its 1400 ms only from a frame the native side says brought the card on screen", async () => {
    // The window grows for the error card off screen: the frame drawn at the old size does not bring it up.
    await mount({ capture_card_drawn: (args: { height: number }) => args.height === 170 });
    const [width, height] = [window.innerWidth, window.innerHeight];
    try {
      await resizePage(298, 121);
      await emit("capture-state", { phase: "error", message: "失敗", generation: 7 });
      await frames();
      expect(shell.commands("capture_card_drawn")).toEqual([drawnAt(7, 298, 121)]);
      await wait(2000);
      expect(shell.commands("dismiss_overlay")).toEqual([]);
      await resizePage(298, 170);
      await frames();
      await wait(1399);
      expect(shell.commands("dismiss_overlay")).toEqual([]);
      await wait(1);
      expect(shell.commands("dismiss_overlay")).toEqual([{ generation: 7 }]);
    } finally {
      Object.assign(window, { innerWidth: width, innerHeight: height });
    }
  });

  it("a failed report of the frame still lets the card close itself", async () => {
    await mount({
      capture_card_drawn: () => {
        throw "overlay window missing";
      },
    });
    await emit("capture-state", { phase: "saved", generation: 8 });
    await frames();
    await wait(1400);
    expect(shell.commands("dismiss_overlay")).toEqual([{ generation: 8 }]);
  });

  it("a new phase in between cancels it", async () => {
    await mount();
    await emit("capture-state", { phase: "saved", fileName: "2026-01-15.md", generation: 1 });
    await wait(1000);
    await emit("capture-state", { phase: "recording", generation: 2 });
    await wait(2000);
    expect(shell.commands("dismiss_overlay")).toHaveLength(0);
  });
});

describe("error card", () => {
  it("shows the failure's message under the title", async () => {
    await mount();
    const message = "文字起こしに失敗しました: サーバーへ接続できませんでした";
    await emit("capture-state", { phase: "error", message });
    expect(screen.getByText("エラー")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(heights().at(-1)).toBe(110);
  });

  it("without a message shows the title alone at the compact height", async () => {
    await mount();
    await emit("capture-state", { phase: "error" });
    expect(screen.getByText("エラー")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(heights().at(-1)).toBe(73);
  });
});

describe("review", () => {
  const review = { phase: "review", text: "今日の会議", fileName: "2026-01-15.md", proofreadingApplied: true };

  it("focuses the editor, sends every edit and approves with Enter", async () => {
    await mount();
    await emit("capture-state", review);
    const editor = screen.getByLabelText("保存する本文") as HTMLTextAreaElement;
    expect(document.activeElement).toBe(editor);
    expect(screen.getByText("テキスト補正済み")).toBeTruthy();
    expect(screen.getByText("2026-01-15.md")).toBeTruthy();
    expect(document.documentElement.dataset.captureLayout).toBe("expanded");
    fireEvent.change(editor, { target: { value: "今日の会議 メモ " } });
    expect(shell.commands("update_pending_text")).toEqual([{ text: "今日の会議 メモ " }]);
    fireEvent.keyDown(editor, { key: "Enter", shiftKey: true });
    expect(shell.commands("approve_pending_with_text")).toHaveLength(0);
    fireEvent.keyDown(editor, { key: "Enter" });
    expect(shell.commands("approve_pending_with_text")).toEqual([{ text: "今日の会議 メモ " }]);
    expect(heights()).toEqual([]);
  });

  it("leaves Enter and Escape to the input method while it composes", async () => {
    await mount();
    await emit("capture-state", review);
    const editor = screen.getByLabelText("保存する本文");
    fireEvent.keyDown(editor, { key: "Enter", isComposing: true });
    fireEvent.keyDown(editor, { key: "Enter", keyCode: 229 });
    fireEvent.keyDown(editor, { key: "Escape", isComposing: true });
    fireEvent.keyDown(window, { key: "Enter", keyCode: 229 });
    fireEvent.keyDown(window, { key: "Escape", keyCode: 229 });
    expect(shell.commands("approve_pending_with_text")).toHaveLength(0);
    expect(shell.commands("reject_pending")).toHaveLength(0);
    fireEvent.keyDown(editor, { key: "Escape" });
    expect(shell.commands("reject_pending")).toHaveLength(1);
  });

  it("a failed save keeps the review editable with its message and is not dismissed", async () => {
    await mount();
    await emit("capture-state", review);
    const editor = screen.getByLabelText("保存する本文") as HTMLTextAreaElement;
    fireEvent.change(editor, { target: { value: "直した本文" } });
    fireEvent.keyDown(editor, { key: "Enter" });
    const message = "Obsidianの保存先フォルダが見つかりません。";
    await emit("capture-state", { phase: "error", message });
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect((screen.getByLabelText("保存する本文") as HTMLTextAreaElement).value).toBe("直した本文");
    await wait(5000);
    expect(shell.commands("dismiss_overlay")).toHaveLength(0);
    // Enter retries with the text as it stands
    fireEvent.keyDown(screen.getByLabelText("保存する本文"), { key: "Enter" });
    expect(shell.commands("approve_pending_with_text")).toEqual([{ text: "直した本文" }, { text: "直した本文" }]);
    await emit("capture-state", { phase: "saved", fileName: "2026-01-15.md" });
    expect(screen.queryByLabelText("保存する本文")).toBeNull();
    expect(screen.getByText("保存しました")).toBeTruthy();
  });

  it("Escape rejects the review, displayed and paste-ready dismiss their own card, live phases ignore it", async () => {
    await mount();
    const escape = () => fireEvent.keyDown(window, { key: "Escape" });
    for (const phase of ["recording", "transcribing", "proofreading", "pasting"]) {
      await emit("capture-state", { phase, generation: 1 });
      escape();
    }
    expect(shell.commands("dismiss_overlay")).toHaveLength(0);
    await emit("capture-state", { ...review, generation: 2 });
    escape();
    expect(shell.commands("reject_pending")).toHaveLength(1);
    await emit("capture-state", { phase: "displayed", text: "結果", message: "テキスト補正結果", generation: 3 });
    escape();
    await emit("capture-state", { phase: "paste-ready", text: "x", generation: 4 });
    escape();
    expect(shell.commands("dismiss_overlay")).toEqual([{ generation: 3 }, { generation: 4 }]);
  });

  it("Enter outside the editor approves in review only", async () => {
    await mount();
    await emit("capture-state", { phase: "displayed", text: "結果" });
    fireEvent.keyDown(window, { key: "Enter" });
    expect(shell.commands("approve_pending_with_text")).toHaveLength(0);
    await emit("capture-state", review);
    fireEvent.keyDown(window, { key: "Enter" });
    expect(shell.commands("approve_pending_with_text")).toEqual([{ text: "今日の会議" }]);
  });

  it("the result card shows the text for reading only", async () => {
    await mount();
    await emit("capture-state", { phase: "displayed", text: "補正した文", message: "テキスト補正結果", proofreadingApplied: true });
    expect(screen.getByText("補正した文")).toBeTruthy();
    expect(screen.getByText("Escで閉じる")).toBeTruthy();
    expect(screen.queryByRole("textbox")).toBeNull();
    await wait(5000);
    expect(shell.commands("dismiss_overlay")).toHaveLength(0);
  });
});

describe("paste-ready drag", () => {
  it("a failed native start falls back to the page's own drag, unless a newer payload came first", async () => {
    let settle: (value: unknown) => void = () => {};
    let fail: (error: unknown) => void = () => {};
    await mount({
      start_pending_paste_drag: () =>
        new Promise((resolve, reject) => {
          settle = resolve;
          fail = reject;
        }),
    });
    const ready = { phase: "paste-ready", text: "貼り付ける本文", dragDropEnabled: true };
    await emit("capture-state", ready);
    expect(card().getAttribute("draggable")).toBeNull();

    const press = (x: number) => {
      fireEvent.pointerDown(card(), { pointerId: 1, button: 0, clientX: 10, clientY: 10 });
      fireEvent.pointerMove(card(), { pointerId: 1, clientX: 10 + x, clientY: 10 });
    };
    press(6);
    expect(shell.commands("start_pending_paste_drag")).toHaveLength(1);
    expect(card().dataset.dragging).toBe("true");
    // a newer payload makes the old drag's failure irrelevant
    await emit("capture-state", { phase: "recording" });
    await emit("capture-state", ready);
    await act(async () => fail("別のドラッグ操作が進行中です。"));
    expect(card().getAttribute("draggable")).toBeNull();

    press(8);
    expect(shell.commands("start_pending_paste_drag")).toHaveLength(2);
    await act(async () => fail("自動貼り付けを確認中です。"));
    expect(card().dataset.dragging).toBeUndefined();
    expect(card().getAttribute("draggable")).toBe("true");
    void settle;
  });
});
