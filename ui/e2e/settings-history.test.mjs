import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { screenshotPath } from "./harness.mjs";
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

// Page-side helpers: the history's scroller; whether a text box's text is
// shown (its first character has a box) and whether it is laid out whole
// (shown, and all of the entry's text is there).
const pageHelpers = `
  window.__scroller = () => document.querySelector(".app-window-content");
  window.__shown = (box) => {
    const text = document.createTreeWalker(box, NodeFilter.SHOW_TEXT).nextNode();
    if (!text) return false;
    const range = document.createRange();
    range.setStart(text, 0);
    range.setEnd(text, 1);
    return range.getClientRects().length > 0;
  };
  window.__laidOut = (box) =>
    window.__shown(box) && box.textContent === window.__texts.get(box.closest(".history-item").querySelector(".history-item__time").textContent);
  // In view: within the scroller's box, which ends above at the window's title bar.
  window.__inView = (box) => {
    const view = window.__scroller().getBoundingClientRect();
    const r = box.getBoundingClientRect();
    return r.bottom > view.top && r.top < view.bottom;
  };
  window.__inViewShown = () => [...document.querySelectorAll(".history-item__text")]
    .filter(window.__inView)
    .every(window.__shown);
  window.__inViewLaidOut = () => [...document.querySelectorAll(".history-item__text")]
    .filter(window.__inView)
    .every(window.__laidOut);
  // Whether the texts on screen are shown in the frame that first shows the
  // list: a frame callback asked for once the list is in the page runs after
  // the section's own, just before that frame is painted.
  window.__firstListFrame = new Promise((resolve) => {
    const seen = new MutationObserver(() => {
      if (!document.querySelector(".history-list")) return;
      seen.disconnect();
      requestAnimationFrame(() => resolve(window.__inViewShown()));
    });
    seen.observe(document.body, { childList: true, subtree: true });
  });
  // The same for the frame after a scroll: scroll events come before frame callbacks.
  window.__firstFrameAfterScroll = (where) => {
    const scroller = window.__scroller();
    scroller.scrollTop = where * (scroller.scrollHeight - scroller.clientHeight);
    return new Promise((resolve) => requestAnimationFrame(() => resolve(window.__inViewShown())));
  };
  // The text boxes' indices and whether each is laid out, by where they lie:
  // within a screen of the view, or more than two screens from it.
  window.__byReach = () => {
    const view = window.__scroller().getBoundingClientRect();
    const screen = view.bottom - view.top;
    const near = [], far = [];
    document.querySelectorAll(".history-item__text").forEach((box, i) => {
      const r = box.getBoundingClientRect();
      const distance = Math.max(view.top - r.bottom, r.top - view.bottom, 0);
      if (distance < 0.9 * screen) near.push([i, window.__laidOut(box)]);
      else if (distance > 2 * screen) far.push([i, window.__shown(box)]);
    });
    return { near, far };
  };
`;

async function openLongHistory({ laidOutWhole = false } = {}) {
  const opened = await openSettings(suite, { answers: shellAnswers({ get_history: LONG_HISTORY }) });
  await opened.page.evaluate((texts) => (window.__texts = new Map(texts)), LONG_HISTORY.map((e) => [e.timestamp, e.text]));
  await opened.page.evaluate(pageHelpers);
  // Without the observer the section lays out every text, as it would with no deferral at all.
  if (laidOutWhole) await opened.page.evaluate(() => delete window.IntersectionObserver);
  await goTo(opened.page, "録音履歴");
  await opened.page.locator(".history-toolbar__count", { hasText: "40 件" }).waitFor();
  await until(() => opened.page.evaluate(() => window.__inViewLaidOut()));
  return opened;
}

const textBox = (page, i) => page.locator(".history-item").nth(i).locator(".history-item__text");
const laidOut = (page, i) => textBox(page, i).evaluate((box) => window.__laidOut(box));
const shown = (page, i) => textBox(page, i).evaluate((box) => window.__shown(box));
const boxHeight = (page, i) => textBox(page, i).evaluate((box) => box.getBoundingClientRect().height);

describe("history section with long texts", () => {
  it("keeps a long text off screen out of layout in its capped box and shows it whole once scrolled to", async () => {
    const { page, context } = await openLongHistory();
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: suite.server.origin });
    const cap = await page.evaluate(() => 9.6 * parseFloat(getComputedStyle(document.documentElement).fontSize));
    assert.equal(await laidOut(page, 1), true, "a long text on screen is laid out");
    assert.equal(await laidOut(page, 2), true, "a short one is laid out wherever it is");
    const capped = await boxHeight(page, 1);
    assert.ok(Math.abs(capped - cap) < 0.05, `the long text's box is at the cap: ${capped}`);
    assert.equal(await shown(page, 31), false, "a long text far below is not");
    assert.equal(await boxHeight(page, 31), capped, "its box is the capped one");
    assert.equal(await laidOut(page, 32), true);

    const scrollHeight = await page.evaluate(() => window.__scroller().scrollHeight);
    const top = await page.evaluate(() => {
      const scroller = window.__scroller();
      const item = document.querySelectorAll(".history-item")[31];
      scroller.scrollTop += item.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
      return { scroll: scroller.scrollTop, item: item.getBoundingClientRect().top };
    });
    await until(() => laidOut(page, 31));
    assert.equal(await textBox(page, 31).innerText(), LONG_HISTORY[31].text);
    assert.deepEqual(
      await page.evaluate(() => ({ scroll: window.__scroller().scrollTop, item: document.querySelectorAll(".history-item")[31].getBoundingClientRect().top })),
      top,
      "nothing moved as the text filled in",
    );
    assert.equal(await page.evaluate(() => window.__scroller().scrollHeight), scrollHeight);
    // The text at the top, now far above, leaves layout.
    await until(async () => !(await shown(page, 1)));

    const item = page.locator(".history-item").nth(31);
    await item.getByRole("button", { name: "コピー" }).click();
    await item.getByRole("button", { name: "コピーしました" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), LONG_HISTORY[31].text);
    await item.getByRole("button", { name: "削除" }).click();
    await page.locator(".history-toolbar__count", { hasText: "39 件" }).waitFor();
    assert.deepEqual((await calls(page, "delete_history_entry")).map((c) => c.args), [{ id: "long-31" }]);
    assert.equal(await page.locator(".history-item__time").nth(31).textContent(), LONG_HISTORY[32].timestamp);
    await until(() => page.evaluate(() => window.__inViewLaidOut()));
    await context.close();
  });

  it("shows the texts on screen in the first frame of the list and of a jump, then lays them out whole, and those within a screen soon after", async () => {
    const { page, context } = await openLongHistory();
    assert.equal(await page.evaluate(() => window.__firstListFrame), true, "the frame that first shows the list has its texts");
    const isLong = (i) => i % 5 !== 2;
    for (const where of [0.5, 1, 0.25]) {
      assert.equal(await page.evaluate((w) => window.__firstFrameAfterScroll(w), where), true, `the first frame at ${where} of the list has its texts`);
      const reach = await until(async () => {
        const r = await page.evaluate(() => window.__byReach());
        return r.near.every(([, laid]) => laid) && r;
      });
      assert.ok(reach.near.filter(([i]) => isLong(i)).length >= 4, `long texts near the view at ${where}: ${JSON.stringify(reach.near)}`);
      assert.ok(reach.far.some(([i]) => isLong(i)), `long texts far from the view at ${where}`);
      assert.deepEqual(
        reach.far.filter(([i, laid]) => isLong(i) && laid),
        [],
        `long texts more than two screens from ${where} stay out of layout`,
      );
    }
    await context.close();
  });

  it("shows the same screen, scroll height and keyboard order as with every text laid out", async () => {
    const held = await openLongHistory();
    const whole = await openLongHistory({ laidOutWhole: true });
    assert.equal(await laidOut(whole.page, 31), true);
    const same = async (where) => {
      for (const { page } of [held, whole]) {
        await page.evaluate((where) => {
          const scroller = window.__scroller();
          scroller.scrollTop = where * (scroller.scrollHeight - scroller.clientHeight);
        }, where);
        await until(() => page.evaluate(() => window.__inViewLaidOut()));
        // The faces that text asked for, in both pages.
        await page.evaluate(() => document.fonts.ready);
      }
      const shot = (page) => page.screenshot({ animations: "disabled" });
      const [a, b] = await Promise.all([shot(held.page), shot(whole.page)]);
      if (!a.equals(b)) {
        writeFileSync(screenshotPath(`history-held-${where}`), a);
        writeFileSync(screenshotPath(`history-whole-${where}`), b);
      }
      assert.ok(a.equals(b), `the screen at ${where} of the list differs (test-results/history-held-${where}.png)`);
    };
    assert.equal(
      await held.page.evaluate(() => window.__scroller().scrollHeight),
      await whole.page.evaluate(() => window.__scroller().scrollHeight),
    );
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

  it("gives a text its own scroll position back when it returns from out of reach", async () => {
    const { page, context } = await openLongHistory();
    await textBox(page, 1).evaluate((box) => (box.scrollTop = 120));
    await page.evaluate(() => {
      const scroller = window.__scroller();
      scroller.scrollTop = scroller.scrollHeight;
    });
    await until(async () => !(await shown(page, 1)));
    await page.evaluate(() => (window.__scroller().scrollTop = 0));
    await until(() => laidOut(page, 1));
    assert.equal(await textBox(page, 1).evaluate((box) => box.scrollTop), 120);
    await context.close();
  });
});
