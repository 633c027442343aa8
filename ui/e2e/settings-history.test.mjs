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
