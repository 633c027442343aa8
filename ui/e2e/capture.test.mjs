import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { calls, emit, screenshotPath, scriptWeights, until, useSuite } from "./harness.mjs";

const suite = useSuite();

async function openCapture(options = {}) {
  const opened = await suite.open({ view: "capture", label: "capture", ...options });
  if (options.bridge !== false) {
    await until(() => opened.page.evaluate(() => window.__orvaneListenerCount("capture-state") === 1));
  }
  return opened;
}

const heights = async (page) => (await calls(page, "resize_capture_overlay")).map((c) => c.args.height);

/** Sizes the page as the native side sizes the window for a card height. */
async function fitWindow(page, cardHeight) {
  await page.setViewportSize({ width: 298, height: Math.min(268, Math.max(121, cardHeight + 48)) });
}

async function shoot(page, name) {
  // Transitions (the level bars') finished for the picture.
  await page.screenshot({ path: screenshotPath(name), omitBackground: true, animations: "disabled" });
}

describe("capture overlay in browser preview", () => {
  it("stays idle, invisible and silent", async () => {
    const { page, context } = await openCapture({ bridge: false });
    const card = page.locator("main.capture-card");
    await card.waitFor({ state: "attached" });
    assert.match(await card.getAttribute("class"), /capture-card--idle/);
    assert.equal(await card.evaluate((el) => getComputedStyle(el).opacity), "0");
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgba(0, 0, 0, 0)");
    await context.close();
  });
});

describe("capture overlay with the shell", () => {
  const phases = [
    {
      name: "recording",
      payloads: [{ phase: "recording" }, { phase: "recording", text: "今日は晴れています。午後から会議があります。" }],
      brand: true,
      meta: /^00:0\d$/,
      ring: false,
    },
    {
      name: "transcribing",
      payloads: [{ phase: "recording", text: "今日は晴れています。" }, { phase: "transcribing" }],
      brand: true,
      meta: null,
      ring: true,
    },
    { name: "proofreading", payloads: [{ phase: "proofreading", text: "えーと今日は晴れ" }], brand: true, meta: null, ring: true },
    { name: "pasting", payloads: [{ phase: "pasting" }], brand: true, meta: "フォーカス中の入力欄", ring: true },
    {
      name: "paste-ready",
      payloads: [{ phase: "paste-ready", text: "貼り付け待ちの本文です。入力欄へドラッグしてください。", proofreadingApplied: true, manualReason: "no-target", autoPasteOnFocus: false, dragDropEnabled: true }],
      title: "ドラッグ貼付",
      icon: true,
      meta: "Escでキャンセル",
    },
    {
      name: "paste-ready-select",
      payloads: [{ phase: "paste-ready", text: "本文", dragDropEnabled: false, autoPasteOnFocus: true, message: "Escapeを登録できませんでした" }],
      title: "入力欄を選択",
      icon: false,
      meta: "Esc登録失敗",
    },
    { name: "saved", payloads: [{ phase: "saved", fileName: "2026-01-15.md" }], title: "保存しました", icon: true, meta: "2026-01-15.md" },
    { name: "rejected", payloads: [{ phase: "rejected" }], title: "保存しませんでした", icon: true, meta: "Discarded" },
    {
      name: "error",
      payloads: [{ phase: "error", message: "文字起こしに失敗しました: サーバーへ接続できませんでした" }],
      title: "エラー",
      icon: true,
      meta: null,
      message: "文字起こしに失敗しました: サーバーへ接続できませんでした",
    },
  ];

  it("renders each phase with its title, meta and icon", async () => {
    // One window goes through the phases one after the other, as in use.
    const { page, context } = await openCapture();
    for (const expected of phases) {
      const label = expected.name;
      for (const payload of expected.payloads) await emit(page, "capture-state", payload);
      const card = page.locator("main.capture-card");
      await card.waitFor();
      if (expected.brand) {
        assert.equal(await page.locator(".capture-card__brand").innerText(), "Orvane", label);
        assert.equal(await page.locator(".capture-card__brand-mark").count(), 1, label);
      } else {
        assert.equal(await page.locator(".capture-card__status-label strong").innerText(), expected.title, label);
        assert.equal(await page.locator(".capture-card__status-label i svg").count(), expected.icon ? 1 : 0, label);
      }
      const meta = page.locator(".capture-card__meta");
      if (expected.meta === null) assert.equal(await meta.count(), 0, label);
      else if (expected.meta instanceof RegExp) assert.match(await meta.innerText(), expected.meta, label);
      else assert.equal(await meta.innerText(), expected.meta, label);
      if ("ring" in expected) assert.equal(await page.locator(".capture-card__processing-ring").count(), expected.ring ? 1 : 0, label);
      if (expected.message) assert.equal(await page.getByRole("alert").innerText(), expected.message, label);
      else assert.equal(await page.getByRole("alert").count(), 0, label);
      await fitWindow(page, (await heights(page)).at(-1));
      await shoot(page, `capture-${label}`);
    }
    await context.close();
  });

  // The status row carries the card's instruction: at the card's own size it
  // must be read whole; only a saved note's file name may give way.
  it("shows every status line whole at the card's size", async () => {
    const { page, context } = await openCapture();
    await page.evaluate(() => document.fonts.ready);
    const longName = "2026-12-16 週次ミーティングの議事録と来週までの宿題.md";
    const cases = [
      { name: "select or drag", payload: { phase: "paste-ready", text: "本文です。", dragDropEnabled: true, autoPasteOnFocus: true } },
      { name: "select or drag, Esc failed", payload: { phase: "paste-ready", text: "本文です。", dragDropEnabled: true, autoPasteOnFocus: true, message: "x" } },
      { name: "drag", payload: { phase: "paste-ready", text: "本文です。", dragDropEnabled: true, autoPasteOnFocus: false } },
      { name: "select", payload: { phase: "paste-ready", text: "本文です。", dragDropEnabled: false, autoPasteOnFocus: true } },
      { name: "pasting", payload: { phase: "pasting", text: "本文です。" } },
      { name: "rejected", payload: { phase: "rejected" } },
      { name: "saved, long file name", payload: { phase: "saved", fileName: longName }, yielding: true },
    ];
    for (const { name, payload, yielding } of cases) {
      await emit(page, "capture-state", { phase: "transcribing" });
      await emit(page, "capture-state", payload);
      await page.locator(".capture-card__meta").waitFor();
      await fitWindow(page, (await heights(page)).at(-1));
      const seen = await page.evaluate(() => {
        const card = document.querySelector("main.capture-card").getBoundingClientRect();
        const textBox = (el) => {
          const range = document.createRange();
          range.selectNodeContents(el);
          const rects = [...range.getClientRects()];
          return {
            text: el.textContent,
            inside: rects.every((r) => r.left >= card.left && r.right <= card.right && r.top >= card.top && r.bottom <= card.bottom),
            cut: el.scrollWidth > el.clientWidth + 0.5,
            width: el.getBoundingClientRect().width,
          };
        };
        const title = document.querySelector(".capture-card__status-label strong, .capture-card__brand");
        const row = document.querySelector(".capture-card__status").getBoundingClientRect();
        const next = document.querySelector(".capture-card__live-transcript, .level-meter")?.getBoundingClientRect();
        return { title: textBox(title), meta: textBox(document.querySelector(".capture-card__meta")), clear: !next || row.bottom <= next.top + 0.5 };
      });
      assert.ok(seen.title.inside && !seen.title.cut, `${name}: title ${JSON.stringify(seen.title)}`);
      assert.ok(seen.clear, `${name}: the status row runs into the line below`);
      if (yielding) assert.ok(seen.meta.width > 40, `${name}: meta ${JSON.stringify(seen.meta)}`);
      else assert.ok(seen.meta.inside && !seen.meta.cut, `${name}: meta ${JSON.stringify(seen.meta)}`);
      await shoot(page, `capture-status-${name.replace(/[^a-z]+/g, "-")}`);
    }
    await context.close();
  });

  it("shows review and result cards at the window's own size", async () => {
    const { page, context } = await openCapture();
    await page.setViewportSize({ width: 480, height: 200 });
    await emit(page, "capture-state", { phase: "review", text: "明日の打ち合わせは10時からです。\n資料を準備する。", fileName: "2026-01-15.md", proofreadingApplied: true });
    const editor = page.getByLabel("保存する本文");
    await editor.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.className), "review-text");
    assert.equal(await page.locator(".capture-card__phase").innerText(), "テキスト補正済み");
    assert.equal(await page.locator(".capture-card__review-hint kbd").count(), 2);
    // The file name and the Japanese label beside it at one weight.
    for (const r of await scriptWeights(page, ".capture-card__topline > span")) {
      assert.equal(r.latin, r.japanese, JSON.stringify(r));
    }
    assert.deepEqual(await heights(page), []);
    const box = await page.locator("main.capture-card").boundingBox();
    assert.deepEqual([box.width, box.height], [480, 200]);
    await shoot(page, "capture-review");

    await emit(page, "capture-state", { phase: "error", message: "Obsidianの保存先フォルダを設定してください。" });
    await page.getByRole("alert").waitFor();
    assert.equal(await editor.inputValue(), "明日の打ち合わせは10時からです。\n資料を準備する。");
    await shoot(page, "capture-review-save-failed");

    await emit(page, "capture-state", { phase: "displayed", text: "補正した結果の文章です。", message: "テキスト補正結果", proofreadingApplied: true });
    await page.locator(".capture-card--displayed").waitFor();
    assert.equal(await page.locator(".capture-card__notice").count(), 0);
    await shoot(page, "capture-displayed");

    // A paste with nowhere to wait shows its text here, and says why.
    const why = "貼り付けできなかったため、テキストを表示しています。";
    await emit(page, "capture-state", { phase: "displayed", text: "届かなかった本文です。".repeat(12), message: why, proofreadingApplied: false });
    const notice = page.locator(".capture-card__notice");
    await notice.waitFor();
    assert.equal(await notice.innerText(), why);
    const fits = await page.evaluate(() => {
      const card = document.querySelector("main.capture-card").getBoundingClientRect();
      const note = document.querySelector(".capture-card__notice").getBoundingClientRect();
      const text = document.querySelector(".capture-card__live-transcript--result").getBoundingClientRect();
      return note.top >= card.top && note.bottom <= text.top && text.bottom <= card.bottom;
    });
    assert.ok(fits, "the explanation sits between the title and the text, inside the card");
    await shoot(page, "capture-displayed-undelivered-paste");
    await context.close();
  });

  it("moves the level meter with audio-level", async () => {
    const { page, context } = await openCapture({ reducedMotion: "reduce" });
    await emit(page, "capture-state", { phase: "recording" });
    const levels = () => page.$$eval(".level-meter span", (bars) => bars.map((b) => Number(b.style.getPropertyValue("--meter-level"))));
    const scales = () => page.$$eval(".level-meter span", (bars) => bars.map((b) => new DOMMatrix(getComputedStyle(b).transform).d));
    assert.equal((await levels()).length, 18);
    assert.ok((await levels()).every((v) => v === 0.18));
    await emit(page, "audio-level", { rms: 0.12, peak: 0.6 });
    await until(async () => (await levels()).some((v) => v > 0.5));
    // The drawn scale follows the level on the next style pass, not at once.
    let loud = [];
    await until(async () => (loud = await scales()).some((d) => d > 0.5)).catch(() => {});
    assert.ok(loud.some((d) => d > 0.5), `bars scaled ${loud}`);
    // falls decay rather than drop
    await emit(page, "audio-level", { rms: 0, peak: 0 });
    const after = await levels();
    assert.ok(after.some((v) => v > 0.18));
    await emit(page, "capture-state", { phase: "transcribing" });
    const wave = await levels();
    assert.ok(wave.every((v) => v >= 0.1 && v <= 0.3));
    await until(async () => (await levels()).join() !== wave.join());
    await context.close();
  });

  it("asks for heights as the transcript grows and shrinks", async () => {
    const { page, context } = await openCapture();
    await page.evaluate(() => document.fonts.ready);
    await emit(page, "capture-state", { phase: "recording" });
    // 18 full-width characters fill a line of the transcript.
    const grow = ["あ".repeat(15), "あ".repeat(35), "あ".repeat(35) + "\n" + "い".repeat(30)];
    for (const text of grow) {
      const count = (await heights(page)).length;
      await emit(page, "capture-state", { phase: "recording", text });
      await until(async () => (await heights(page)).length > count);
    }
    assert.deepEqual(await heights(page), [73, 93, 109, 143]);
    // Two shorter texts within the shrink delay: one shrink, to the last.
    await page.evaluate(() => {
      window.__orvaneEmit("capture-state", { phase: "recording", text: "あ".repeat(30) });
      window.__orvaneEmit("capture-state", { phase: "recording", text: "あ".repeat(10) });
    });
    await until(async () => (await heights(page)).length === 5);
    assert.deepEqual(await heights(page), [73, 93, 109, 143, 93]);
    assert.equal(await page.locator("main.capture-card").evaluate((el) => el.getBoundingClientRect().height), 93);
    await context.close();
  });

  // The newest words are the ones the user looks for: whatever the text's
  // script, its last character must be drawn inside the card's window.
  it("keeps the last character of every transcript inside the visible card", async () => {
    const { page, context } = await openCapture();
    await page.evaluate(() => document.fonts.ready);
    const sources = {
      "full-width": "今日は晴れています。午後から会議があるので、資料を準備してから出かけます。".repeat(4),
      "half-width": "The quick brown fox jumps over the lazy dog, then naps until 10:45 sharp. ".repeat(3),
      mixed: "明日のmeetingは10時からです。Slackで共有し、Notionにも書きます。".repeat(4),
    };
    // Every length while recording; the paste-ready card (a taller status
    // row, the same transcript) at a stride that still crosses each wrap.
    const every = [...Array.from({ length: 120 }, (_, i) => i + 1), 200, 400];
    const lengths = { recording: every, "paste-ready": every.filter((n) => n <= 3 || n % 7 === 0 || n > 120) };
    // Shows a text and reports where its last inked character is drawn.
    const show = (payload) =>
      page.evaluate(async (p) => {
        if (p) window.__orvaneEmit("capture-state", p);
        const transcript = () => document.querySelector(".capture-card__live-transcript");
        while (p && transcript()?.textContent !== p.text) await new Promise((r) => setTimeout(r, 0));
        const card = document.querySelector("main.capture-card");
        const node = transcript().firstChild;
        // a space at a line end hangs past it and draws nothing
        let end = node.length;
        while (end > 0 && /\s/.test(node.data[end - 1])) end -= 1;
        const range = document.createRange();
        range.setStart(node, end - (/[\udc00-\udfff]/.test(node.data[end - 1]) ? 2 : 1));
        range.setEnd(node, end);
        const rect = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom, height: r.height });
        const sent = window.__orvaneCalls.filter((c) => c.command === "resize_capture_overlay");
        return {
          requested: sent.at(-1).args.height,
          last: rect([...range.getClientRects()].at(-1)),
          box: rect(transcript().getBoundingClientRect()),
          card: rect(card.getBoundingClientRect()),
          view: innerHeight,
        };
      }, payload);
    const within = (inner, outer) =>
      inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
    const failures = [];
    let windowFor = null;
    for (const [kind, source] of Object.entries(sources)) {
      for (const phase of ["recording", "paste-ready"]) {
        await emit(page, "capture-state", { phase: "transcribing" });
        for (const n of lengths[phase]) {
          const text = source.slice(0, n);
          let seen = await show({ phase, text, dragDropEnabled: true, autoPasteOnFocus: true });
          if (seen.requested !== windowFor) {
            // the native side resizes the window to the card it is asked for
            windowFor = seen.requested;
            await fitWindow(page, windowFor);
            seen = await show(null);
          }
          const screen = { left: 0, top: 0, right: 298, bottom: seen.view };
          const inside =
            within(seen.last, seen.box) && within(seen.box, seen.card) && within(seen.card, screen) &&
            Math.abs(seen.card.height - seen.requested) < 0.5;
          if (!inside) failures.push(`${kind} ${phase} ${n}: ${JSON.stringify(seen)}`);
        }
        if (kind !== "half-width") await shoot(page, `capture-long-${kind}-${phase}`);
      }
    }
    assert.deepEqual(failures, []);
    await context.close();
  });

  it("sizes a paste-ready card once, by what it draws", async () => {
    const { page, context } = await openCapture();
    await page.evaluate(() => document.fonts.ready);
    for (const text of ["短い本文", "あ".repeat(57), "line one\nline two\n\nline four"]) {
      await emit(page, "capture-state", { phase: "recording" });
      const before = (await heights(page)).length;
      await emit(page, "capture-state", { phase: "paste-ready", text, dragDropEnabled: true, autoPasteOnFocus: true });
      await until(async () => (await heights(page)).length > before);
      const sent = (await heights(page)).slice(before);
      const drawn = await page.locator("main.capture-card").evaluate((el) => el.getBoundingClientRect().height);
      assert.deepEqual(sent, [drawn], text);
    }
    await context.close();
  });

  it("gives Enter and Escape to the input method while it composes", async () => {
    const { page, context } = await openCapture();
    await emit(page, "capture-state", { phase: "review", text: "にほんご", fileName: "2026-01-15.md" });
    const editor = page.getByLabel("保存する本文");
    await editor.waitFor();
    const press = (target, key, composing) =>
      page.evaluate(
        ([selector, k, c]) => {
          const init = { key: k, code: k, bubbles: true, cancelable: true, isComposing: c === "flag" };
          const event = new KeyboardEvent("keydown", init);
          if (c === "229") Object.defineProperty(event, "keyCode", { value: 229 });
          (selector ? document.querySelector(selector) : document.body).dispatchEvent(event);
        },
        [target, key, composing],
      );
    for (const target of [".review-text", null]) {
      for (const key of ["Enter", "Escape"]) {
        for (const composing of ["flag", "229"]) await press(target, key, composing);
      }
    }
    assert.deepEqual((await calls(page)).filter((c) => /pending|dismiss/.test(c.command)), []);
    await editor.press("Shift+Enter");
    assert.equal((await calls(page, "approve_pending_with_text")).length, 0);
    await editor.press("Enter");
    assert.equal((await calls(page, "approve_pending_with_text")).length, 1);
    await editor.press("Escape");
    assert.equal((await calls(page, "reject_pending")).length, 1);
    await context.close();
  });

  it("starts the native drag at 6 px, not before", async () => {
    const { page, context } = await openCapture({ answers: { drag_token_supported: true, start_pending_paste_drag: { __deferred: true } } });
    await until(async () => (await calls(page, "drag_token_supported")).length === 1);
    await emit(page, "capture-state", { phase: "paste-ready", text: "ドラッグする本文", dragDropEnabled: true, accentColor: "x" });
    await emit(page, "settings-updated", { accentColor: "rose", customAccentColor: "#AA3355" });
    const card = page.locator("main.capture-card.capture-card--paste-ready");
    // Once the answer is in, the native drag takes the card: no web drag.
    await until(async () => (await card.count()) === 1 && (await card.getAttribute("draggable")) === null);
    const box = await card.boundingBox();
    const x = box.x + 40;
    const y = box.y + 30;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 3, y + 4.9);
    await page.mouse.move(x + 5, y);
    assert.equal((await calls(page, "start_pending_paste_drag")).length, 0);
    await page.mouse.move(x + 6, y);
    await until(async () => (await calls(page, "start_pending_paste_drag")).length === 1);
    assert.deepEqual((await calls(page, "start_pending_paste_drag"))[0].args, { accentColor: "rose", customAccentColor: "#AA3355" });
    assert.equal(await card.getAttribute("data-dragging"), "true");
    assert.equal(await card.evaluate((el) => getComputedStyle(el).opacity), "0");
    await page.mouse.up();
    await page.evaluate(() => window.__orvaneSettle(0, "cancelled"));
    await until(async () => (await card.getAttribute("data-dragging")) === null);
    // a press and release that moves less than the threshold starts nothing
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 4, y + 4);
    await page.mouse.up();
    await page.mouse.move(x + 40, y);
    assert.equal((await calls(page, "start_pending_paste_drag")).length, 1);
    await context.close();
  });

  it("uses the page's own drag where the shell has none", async () => {
    const { page, context } = await openCapture({ answers: { drag_token_supported: false } });
    await emit(page, "capture-state", { phase: "paste-ready", text: "ウェブドラッグ", dragDropEnabled: true });
    const card = page.locator("main.capture-card");
    await card.waitFor();
    assert.equal(await card.getAttribute("draggable"), "true");
    const data = await card.evaluate((el) => {
      const transfer = new DataTransfer();
      // A synthetic drag cannot change the allowed effect; record what the card asks for.
      let effect = null;
      Object.defineProperty(transfer, "effectAllowed", { get: () => effect, set: (value) => (effect = value) });
      el.dispatchEvent(new DragEvent("dragstart", { bubbles: true, cancelable: true, dataTransfer: transfer }));
      return { text: transfer.getData("text/plain"), effect, image: document.querySelectorAll(".capture-paste-drag-image").length };
    });
    assert.deepEqual(data, { text: "ウェブドラッグ", effect: "copy", image: 1 });
    await until(() => page.evaluate(() => document.querySelectorAll(".capture-paste-drag-image").length === 0));
    await card.evaluate((el) => {
      const transfer = new DataTransfer();
      Object.defineProperty(transfer, "dropEffect", { value: "none" });
      el.dispatchEvent(new DragEvent("dragend", { bubbles: true, dataTransfer: transfer }));
    });
    assert.equal((await calls(page, "complete_pending_paste")).length, 0);
    await card.evaluate((el) => {
      const transfer = new DataTransfer();
      Object.defineProperty(transfer, "dropEffect", { value: "copy" });
      el.dispatchEvent(new DragEvent("dragend", { bubbles: true, dataTransfer: transfer }));
    });
    assert.equal((await calls(page, "complete_pending_paste")).length, 1);
    await emit(page, "capture-state", { phase: "paste-ready", text: "x", dragDropEnabled: false });
    assert.equal(await card.getAttribute("draggable"), null);
    await context.close();
  });

  it("applies the accent palettes and a custom accent", async () => {
    const { page, context } = await openCapture({ answers: { get_settings: { accentColor: "blue", customAccentColor: "" } } });
    await emit(page, "capture-state", { phase: "recording" });
    const card = page.locator("main.capture-card");
    await until(async () => (await card.getAttribute("data-accent")) === "blue");
    const accent = () =>
      card.evaluate((el) => {
        const style = getComputedStyle(el);
        const bar = el.querySelector(".level-meter span");
        return {
          accent: style.getPropertyValue("--color-accent").trim(),
          strong: style.getPropertyValue("--color-accent-strong").trim(),
          soft: style.getPropertyValue("--color-accent-soft").trim(),
          ring: style.getPropertyValue("--color-accent-ring").trim(),
          focus: style.getPropertyValue("--color-focus").trim(),
          ink: style.getPropertyValue("--color-accent-ink").trim(),
          bar: getComputedStyle(bar).backgroundColor,
        };
      });
    const palettes = {
      violet: ["oklch(55% .19 292)", "oklch(46% .21 292)", "oklch(95.5% .025 292)", "oklch(62% .18 292 / .42)", "oklch(43% .22 292)"],
      blue: ["oklch(54% .18 255)", "oklch(45% .2 255)", "oklch(95.5% .022 255)", "oklch(62% .17 255 / .42)", "oklch(42% .2 255)"],
      green: ["oklch(50% .14 152)", "oklch(40% .15 152)", "oklch(95.5% .026 152)", "oklch(59% .14 152 / .42)", "oklch(38% .15 152)"],
      orange: ["oklch(57% .16 58)", "oklch(46% .17 58)", "oklch(96% .03 70)", "oklch(66% .16 58 / .42)", "oklch(42% .16 58)"],
      rose: ["oklch(55% .19 15)", "oklch(45% .2 15)", "oklch(95.5% .028 15)", "oklch(63% .18 15 / .42)", "oklch(42% .2 15)"],
    };
    const seen = {};
    for (const [name, expected] of [...Object.entries(palettes), ["custom", palettes.violet], ["nonsense", palettes.violet]]) {
      await emit(page, "settings-updated", { accentColor: name, customAccentColor: "" });
      const got = await accent();
      const tidy = (value) => value.replace(/\s*\/\s*/, " / ");
      assert.deepEqual([got.accent, got.strong, got.soft, got.ring, got.focus].map(tidy), expected, name);
      assert.equal(got.ink, "oklch(99% 0 0)");
      seen[name] = got.bar;
    }
    assert.equal(new Set(Object.values(palettes).map((_, i) => Object.values(seen)[i])).size, 5);
    // the meter bars are drawn in the strong accent
    assert.match(seen.orange, /^oklch\(0\.46 0\.17 58\)$|^oklch\(46% 0\.17 58\)$|^color\(/);

    // a valid custom colour wins over the named palette on the same element
    await emit(page, "settings-updated", { accentColor: "blue", customAccentColor: "#7C3AED" });
    const custom = await accent();
    assert.equal(custom.accent, "#7c3aed");
    assert.equal(custom.strong, "color-mix(in srgb, #7c3aed 72%, #111827)");
    assert.equal(custom.ring, "color-mix(in srgb, #7c3aed 42%, transparent)");
    const strongRgb = await card.evaluate((el) => getComputedStyle(el.querySelector(".level-meter span")).backgroundColor);
    // 72% of #7c3aed with 28% of #111827 in sRGB
    const mix = (a, b) => Math.round((a * 0.72 + b * 0.28) * 1000) / 1000 / 255;
    const expected = [mix(0x7c, 0x11), mix(0x3a, 0x18), mix(0xed, 0x27)];
    const got = strongRgb.match(/[\d.]+/g).slice(0, 3).map(Number);
    const normalised = strongRgb.startsWith("color(srgb") ? got : got.map((v) => v / 255);
    normalised.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) < 0.01, `${strongRgb} vs ${expected}`));
    await shoot(page, "capture-recording-custom-accent");
    await context.close();
  });

  it("stills the motion when reduced motion is asked for", async () => {
    const styles = async (reducedMotion) => {
      const { page, context } = await openCapture({ reducedMotion });
      await emit(page, "capture-state", { phase: "transcribing" });
      await page.locator(".capture-card__processing-ring").waitFor();
      const result = await page.evaluate(() => ({
        bar: getComputedStyle(document.querySelector(".level-meter span")).transitionDuration,
        ring: getComputedStyle(document.querySelector(".capture-card__processing-ring-glow")).animationName,
        base: getComputedStyle(document.querySelector(".capture-card__processing-ring-base")).animationName,
        dash: getComputedStyle(document.querySelector(".capture-card__processing-ring-glow")).strokeDasharray,
      }));
      await context.close();
      return result;
    };
    const normal = await styles("no-preference");
    assert.equal(normal.ring, "processing-frame-run");
    assert.equal(normal.base, "none");
    assert.equal(normal.dash, "44px, 56px");
    assert.match(normal.bar, /^0\.13s/);
    const reduced = await styles("reduce");
    assert.equal(reduced.ring, "none");
    assert.match(reduced.bar, /^1e-05s/);
  });

  it("dismisses saved, rejected and error a while after drawing them, naming their show", async () => {
    const { page, context } = await openCapture();
    await emit(page, "capture-state", { phase: "saved", generation: 3 });
    assert.equal(await page.locator(".capture-card__meta").innerText(), "Daily note");
    await until(async () => (await calls(page, "dismiss_overlay")).length === 1);
    assert.deepEqual((await calls(page, "capture_card_ready")).map((c) => c.args), [{ generation: 3 }]);
    const [drawn] = await calls(page, "capture_card_drawn");
    const [dismissed] = await calls(page, "dismiss_overlay");
    const size = await page.evaluate(() => ({ width: window.innerWidth, height: window.innerHeight }));
    assert.deepEqual([drawn.args, dismissed.args], [{ generation: 3, ...size }, { generation: 3 }]);
    assert.ok(dismissed.at - drawn.at >= 1399.5, `dismissed ${dismissed.at - drawn.at} ms after it was drawn`);
    await context.close();
  });
});

// The three windows share one web process; the overlay and the token must not
// carry the settings window's code and styles along.
describe("the small views' pages", () => {
  for (const view of ["capture", "drag-token"]) {
    it(`${view} loads none of the settings window`, async () => {
      const { page, context } = await suite.open({ view, label: view });
      await until(() => page.evaluate(() => document.documentElement.getAttribute("data-view") !== null));
      const settingsRules = await page.evaluate(() =>
        [...document.styleSheets].flatMap((sheet) =>
          [...sheet.cssRules].map((rule) => rule.selectorText ?? "").filter((text) => text.includes(".settings-nav")),
        ),
      );
      assert.deepEqual(settingsRules, []);
      await context.close();
    });
  }
});
