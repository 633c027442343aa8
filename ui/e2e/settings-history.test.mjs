import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { HISTORY, calls, goTo, openSettings, savedWith, setAnswer, settled, shellAnswers, until, useSettingsSuite } from "./settings-support.mjs";

const suite = useSettingsSuite();

describe("history section", () => {
  it("shows count and badges, marks a copy for 1500 ms, deletes one and clears all after confirmation", async () => {
    const { page, context } = await openSettings(suite);
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: suite.server.origin });
    await goTo(page, "録音履歴");
    const items = page.locator(".history-item");
    await items.first().waitFor();
    assert.equal(await page.locator(".history-toolbar__count").textContent(), "3 件");
    assert.deepEqual(await page.locator(".history-item__time").allTextContents(), HISTORY.map((h) => h.timestamp));
    const first = items.nth(0);
    assert.equal(await first.locator(".history-item__badge--obsidian").textContent(), "Obsidian");
    assert.equal(await first.locator(".history-item__file").textContent(), "2026-12-16.md");
    assert.equal(await first.locator(".history-item__text").innerText(), "会議のメモ\n次回は金曜日");
    const second = items.nth(1);
    assert.deepEqual(await second.locator(".history-item__badge").allTextContents(), ["貼り付け", "校正済み"]);
    assert.equal(await second.locator(".history-item__file").count(), 0);
    assert.deepEqual(await items.nth(2).locator(".history-item__badge").allTextContents(), ["表示"]);

    await first.getByRole("button", { name: "コピー" }).click();
    await first.getByRole("button", { name: "コピーしました" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "会議のメモ\n次回は金曜日");
    const clicked = Date.now();
    await second.getByRole("button", { name: "コピー" }).click();
    await second.getByRole("button", { name: "コピーしました" }).waitFor();
    assert.equal(await first.getByRole("button", { name: "コピーしました" }).count(), 0, "the mark moved to the other entry");
    await second.getByRole("button", { name: "コピー", exact: true }).waitFor();
    assert.ok(Date.now() - clicked >= 1400, "the mark lasts about 1500 ms");

    await items.nth(2).getByRole("button", { name: "削除" }).click();
    await until(async () => (await items.count()) === 2);
    assert.deepEqual((await calls(page, "delete_history_entry"))[0].args, { id: "h1" });
    assert.equal(await page.locator(".history-toolbar__count").textContent(), "2 件");

    const questions = [];
    let accept = false;
    page.on("dialog", (d) => {
      questions.push(d.message());
      void (accept ? d.accept() : d.dismiss());
    });
    await page.getByRole("button", { name: "すべて削除" }).click();
    // The answer to the question ends the click's handler; the page reads the calls after it.
    await until(() => questions.length === 1);
    await settled(page);
    assert.equal((await calls(page, "clear_history")).length, 0);
    assert.equal(await items.count(), 2);
    accept = true;
    await page.getByRole("button", { name: "すべて削除" }).click();
    await page.locator(".history-empty", { hasText: "録音履歴はまだありません。" }).waitFor();
    assert.deepEqual(questions, ["すべての録音履歴を削除しますか？この操作は取り消せません。", "すべての録音履歴を削除しますか？この操作は取り消せません。"]);

    // The toggle records nothing new from now on but leaves the list alone.
    await page.getByRole("checkbox", { name: "録音履歴を記録する" }).uncheck({ force: true });
    await savedWith(page, (s) => s.historyEnabled === false);
    await context.close();
  });

  it("a failed first read shows its error above the loading text until a later visit reads the list", async () => {
    const { page, context } = await openSettings(suite, { answers: shellAnswers({ get_history: { error: "履歴を読み込めませんでした。" } }) });
    await goTo(page, "録音履歴");
    const error = page.locator(".history-body > .settings-error");
    await error.waitFor();
    assert.equal(await error.textContent(), "履歴を読み込めませんでした。");
    assert.equal(await page.locator(".history-empty").textContent(), "読み込み中...");
    await setAnswer(page, "get_history", [HISTORY[0]]);
    await goTo(page, "一般");
    await goTo(page, "録音履歴");
    await page.locator(".history-toolbar__count", { hasText: "1 件" }).waitFor();
    assert.equal(await error.count(), 0);

    await setAnswer(page, "delete_history_entry", { error: "履歴を削除できませんでした。" });
    await page.getByRole("button", { name: "削除", exact: true }).click();
    await error.waitFor();
    assert.equal(await error.textContent(), "履歴を削除できませんでした。");
    assert.equal(await page.locator(".history-item").count(), 1);
    await context.close();
  });

  it("a refused clipboard shows its own error line", async () => {
    const { page, context } = await openSettings(suite);
    await page.evaluate(() => {
      Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.reject(new Error("denied")) } });
    });
    await goTo(page, "録音履歴");
    await page.locator(".history-item").first().getByRole("button", { name: "コピー" }).click();
    await page.locator(".history-body > .settings-error", { hasText: "クリップボードにコピーできませんでした。" }).waitFor();
    await context.close();
  });
});

// Forty entries, most of them about 12 KB of Japanese with line breaks (far
// past the box's height cap), every fifth a short one.
const LONG_HISTORY = Array.from({ length: 40 }, (_, i) => {
  const line = "次の打ち合わせは火曜日、午後三時から。資料は前日までに共有します。";
  const text = i % 5 === 2 ? `短いメモ ${i}` : `会議のメモ ${i}\n` + Array.from({ length: 120 }, (_, j) => line + (j % 3 === 2 ? "\n" : "")).join("");
  return { id: `long-${i}`, timestamp: `2026-12-16 09:${String(59 - i).padStart(2, "0")}:00`, target: i % 2 ? "paste" : "obsidian", text, proofreadingApplied: i % 3 === 0 };
});
const isLong = (i) => i % 5 !== 2;

// Page-side helpers: the history's scroller; whether a text box's text is
// rendered (not skipped while away from the view, its first character with
// a box); what the frame that first shows the list, or a scroll, shows.
const pageHelpers = `
  window.__scroller = () => document.querySelector(".app-window-content");
  window.__boxes = () => [...document.querySelectorAll(".history-item__text")];
  window.__rendered = (box) => {
    const text = document.createTreeWalker(box, NodeFilter.SHOW_TEXT).nextNode();
    if (!text || !text.parentElement.checkVisibility({ contentVisibilityAuto: true })) return false;
    const range = document.createRange();
    range.setStart(text, 0);
    range.setEnd(text, 1);
    return range.getClientRects().length > 0;
  };
  // In view: within the scroller's box, which ends above at the window's title bar.
  window.__inView = (box) => {
    const view = window.__scroller().getBoundingClientRect();
    const r = box.getBoundingClientRect();
    return r.bottom > view.top && r.top < view.bottom;
  };
  window.__screensAway = (box) => {
    const view = window.__scroller().getBoundingClientRect();
    const r = box.getBoundingClientRect();
    return Math.max(view.top - r.bottom, r.top - view.bottom, 0) / (view.bottom - view.top);
  };
  window.__geometry = () => ({
    scrollHeight: window.__scroller().scrollHeight,
    tops: window.__boxes().map((b) => Math.round(b.getBoundingClientRect().top + window.__scroller().scrollTop)),
  });
  window.__frame = () => ({
    texts: window.__boxes().map((b) => b.textContent),
    capped: window.__boxes().flatMap((b, i) => (b.hasAttribute("data-capped") ? [i] : [])),
    inViewRendered: window.__boxes().filter(window.__inView).every(window.__rendered),
    farRendered: window.__boxes().flatMap((b, i) => (b.hasAttribute("data-capped") && window.__screensAway(b) > 2 && window.__rendered(b) ? [i] : [])),
    geometry: window.__geometry(),
  });
  // What the frame that first shows the list painted, read at the start of
  // the frame after it: the browser settles which texts are near the view
  // within a frame's rendering, after its frame callbacks.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(window.__frame()))));
  window.__firstListFrame = new Promise((resolve) => {
    const seen = new MutationObserver(() => {
      if (!document.querySelector(".history-list")) return;
      seen.disconnect();
      resolve(painted());
    });
    seen.observe(document.body, { childList: true, subtree: true });
  });
  // The same for the frame after a scroll.
  window.__firstFrameAfterScroll = (where) => {
    const scroller = window.__scroller();
    scroller.scrollTop = where * (scroller.scrollHeight - scroller.clientHeight);
    return painted();
  };
  window.__inViewRendered = () => window.__boxes().filter(window.__inView).every(window.__rendered);
`;

async function openLongHistory({ laidOutWhole = false } = {}) {
  const opened = await openSettings(suite, { answers: shellAnswers({ get_history: LONG_HISTORY }) });
  await opened.page.evaluate(pageHelpers);
  // Every text rendered wherever it is, as with no holding back at all.
  if (laidOutWhole) await opened.page.addStyleTag({ content: ".history-item__text[data-capped] { content-visibility: visible !important; }" });
  await goTo(opened.page, "録音履歴");
  await opened.page.locator(".history-toolbar__count", { hasText: "40 件" }).waitFor();
  return opened;
}

const textBox = (page, i) => page.locator(".history-item").nth(i).locator(".history-item__text");

describe("history section with long texts", () => {
  it("holds every text whole from the first frame and renders a long one only near the view, without moving anything", async () => {
    const { page, context } = await openLongHistory();
    const first = await page.evaluate(() => window.__firstListFrame);
    assert.deepEqual(first.texts, LONG_HISTORY.map((e) => e.text), "every text is in the page whole");
    assert.equal(first.inViewRendered, true, "the first frame painted with the list shows the texts on screen");
    assert.deepEqual(first.capped, LONG_HISTORY.flatMap((_, i) => (isLong(i) ? [i] : [])), "the long texts are capped, the short ones not");
    assert.deepEqual(first.farRendered, [], "a long text more than two screens from the view is not rendered");
    // After a jump the texts in view are rendered within a frame or two (the
    // browser may paint the capped boxes empty for one).
    for (const where of [0.5, 1, 0.25]) {
      await page.evaluate((w) => window.__firstFrameAfterScroll(w), where);
      const frame = await until(async () => {
        const f = await page.evaluate(() => window.__frame());
        return f.inViewRendered && f;
      });
      assert.deepEqual(frame.farRendered, [], `long texts more than two screens from ${where} are not rendered`);
      assert.deepEqual(frame.texts, first.texts);
      assert.deepEqual(frame.geometry, first.geometry, `nothing moved at ${where}`);
    }
    await context.close();
  });

  it("selects and copies every text whole, held or not", async () => {
    const { page, context } = await openLongHistory();
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: suite.server.origin });
    assert.ok((await page.evaluate(() => window.__firstListFrame)).capped.length > 20);
    assert.ok(await page.evaluate(() => !window.__rendered(window.__boxes()[31])), "a text far below is not rendered");
    await page.locator(".history-list").click({ position: { x: 4, y: 4 } });
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Control+C");
    const copied = await until(async () => {
      const text = await page.evaluate(() => navigator.clipboard.readText());
      return text.length > 0 && text;
    });
    const missing = LONG_HISTORY.flatMap((e, i) => (copied.includes(e.text) ? [] : [i]));
    assert.deepEqual(missing, [], "every text is in the copy whole");
    await context.close();
  });

  it("shows the same screen, scroll height and keyboard order as with every text rendered", async () => {
    const held = await openLongHistory();
    const whole = await openLongHistory({ laidOutWhole: true });
    assert.deepEqual(
      (await held.page.evaluate(() => window.__firstListFrame)).geometry,
      (await whole.page.evaluate(() => window.__firstListFrame)).geometry,
      "the first frame lays the list out as the whole texts do",
    );
    const same = async (where) => {
      for (const { page } of [held, whole]) {
        await page.evaluate((where) => {
          const scroller = window.__scroller();
          scroller.scrollTop = where * (scroller.scrollHeight - scroller.clientHeight);
        }, where);
        await until(() => page.evaluate(() => window.__inViewRendered()));
        // The faces that text asked for, in both pages.
        await page.evaluate(() => document.fonts.ready);
      }
      // Where every text in view puts its first lines; the pixels of text
      // painted within a contained box may differ in their antialiasing.
      const layout = (page) =>
        page.evaluate(() => {
          const lines = (box) => {
            const text = document.createTreeWalker(box, NodeFilter.SHOW_TEXT).nextNode();
            const range = document.createRange();
            range.setStart(text, 0);
            range.setEnd(text, Math.min(text.length, 200));
            return [...range.getClientRects()].map((r) => [r.x, r.y, r.width, r.height].map(Math.round).join(" "));
          };
          return { geometry: window.__geometry(), scrollTop: window.__scroller().scrollTop, inView: window.__boxes().filter(window.__inView).map(lines) };
        });
      const [a, b] = await Promise.all([layout(held.page), layout(whole.page)]);
      assert.ok(a.inView.length > 0);
      assert.deepEqual(a, b, `the list at ${where} is laid out as with every text rendered`);
    };
    await same(0);
    await same(0.5);
    await same(1);

    // Tab from the top through the first dozen items, on into texts that were held back.
    const walk = async ({ page }) => {
      await page.evaluate(() => (window.__scroller().scrollTop = 0));
      await page.getByRole("button", { name: "すべて削除" }).focus();
      const visited = [];
      for (let i = 0; i < 30; i++) {
        await page.keyboard.press("Tab");
        visited.push(
          await page.evaluate(() => {
            const focused = document.activeElement;
            const item = focused.closest(".history-item");
            const index = [...document.querySelectorAll(".history-item")].indexOf(item);
            return `${index} ${focused.className || focused.tagName} ${focused.textContent.slice(0, 6)}`;
          }),
        );
      }
      return visited;
    };
    const order = await walk(held);
    assert.deepEqual(order, await walk(whole));
    assert.ok(Number(order.at(-1).split(" ")[0]) > 9, `the walk reached far enough: ${order.at(-1)}`);
    await held.context.close();
    await whole.context.close();
  });

  it("copies a text far below with its button and deletes it", async () => {
    const { page, context } = await openLongHistory();
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: suite.server.origin });
    const item = page.locator(".history-item").nth(31);
    await item.getByRole("button", { name: "コピー" }).click();
    await item.getByRole("button", { name: "コピーしました" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), LONG_HISTORY[31].text);
    await item.getByRole("button", { name: "削除" }).click();
    await page.locator(".history-toolbar__count", { hasText: "39 件" }).waitFor();
    assert.deepEqual((await calls(page, "delete_history_entry")).map((c) => c.args), [{ id: "long-31" }]);
    assert.equal(await page.locator(".history-item__time").nth(31).textContent(), LONG_HISTORY[32].timestamp);
    await context.close();
  });

  it("gives a text its own scroll position back when it returns from far away", async () => {
    const { page, context } = await openLongHistory();
    await until(() => page.evaluate(() => window.__inViewRendered()));
    await textBox(page, 1).evaluate((box) => (box.scrollTop = 120));
    await page.evaluate(() => {
      const scroller = window.__scroller();
      scroller.scrollTop = scroller.scrollHeight;
    });
    await until(() => textBox(page, 1).evaluate((box) => !window.__rendered(box)));
    await page.evaluate(() => (window.__scroller().scrollTop = 0));
    await until(() => textBox(page, 1).evaluate((box) => window.__rendered(box)));
    assert.equal(await textBox(page, 1).evaluate((box) => box.scrollTop), 120);
    await context.close();
  });
});
