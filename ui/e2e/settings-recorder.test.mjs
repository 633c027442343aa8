import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { goTo, openSettings, runTimers, savedWith, saves, useSettingsSuite } from "./settings-support.mjs";

const suite = useSettingsSuite();

async function openPaste() {
  const opened = await openSettings(suite, { clock: true });
  await goTo(opened.page, "貼り付け");
  const recorder = opened.page.locator(".setting-row", { hasText: "貼り付けショートカット" }).locator(".shortcut-recorder");
  return { ...opened, recorder, button: recorder.locator(".shortcut-recorder__button"), message: recorder.locator(".field-message") };
}

describe("shortcut recorder with real key events", () => {
  it("records a chord with a normal key at its press, and Escape keeps the old value", async () => {
    const { page, context, button, message } = await openPaste();
    assert.equal(await button.textContent(), "Ctrl + Win");
    assert.equal(await message.textContent(), "クリックして変更");
    await button.click();
    assert.equal(await button.getAttribute("data-state"), "recording");
    assert.equal(await button.getAttribute("aria-pressed"), "true");
    assert.equal(await button.textContent(), "キーを入力…");
    assert.equal(await message.textContent(), "最大4キー・キー入力で確定・Escでキャンセル");
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    assert.equal(await button.textContent(), "Ctrl + Shift");
    await page.keyboard.down("KeyM");
    const saved = await savedWith(page, (s) => s.pasteShortcut === "Control+Shift+M");
    assert.ok(saved);
    await page.keyboard.up("KeyM");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Control");
    assert.equal(await button.getAttribute("data-state"), "default");
    assert.equal(await button.textContent(), "Ctrl + Shift + M");

    await button.click();
    await page.keyboard.down("Alt");
    await page.keyboard.press("Escape");
    await page.keyboard.up("Alt");
    assert.equal(await button.getAttribute("data-state"), "default");
    assert.equal(await button.textContent(), "Ctrl + Shift + M");
    await context.close();
  });

  it("Control with the Windows key released records Control+Super; both Control keys never give Control+Control", async () => {
    const { page, context, button, message } = await openPaste();
    await button.click();
    await page.keyboard.down("ControlLeft");
    await page.keyboard.down("ControlRight");
    assert.equal(await button.textContent(), "Ctrl");
    await page.keyboard.up("ControlRight");
    await page.keyboard.up("ControlLeft");
    assert.equal(await button.getAttribute("data-state"), "recording", "Control alone records nothing");
    assert.equal(await button.textContent(), "Ctrl");

    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Control");
    assert.equal(await message.getAttribute("role"), "alert");
    assert.equal(await message.textContent(), "修飾キーだけのショートカットは Ctrl + Win のみ使えます。");
    assert.equal(await button.getAttribute("data-state"), "recording");
    assert.equal((await saves(page)).length, 0);

    await page.keyboard.down("Meta");
    await page.keyboard.down("Control");
    await page.keyboard.up("Meta");
    await page.keyboard.up("Control");
    await savedWith(page, (s) => s.pasteShortcut === "Control+Super");
    assert.equal(await button.getAttribute("data-state"), "default");
    await context.close();
  });

  it("refuses a normal key without modifiers and more than four keys, and holds every key while recording", async () => {
    const { page, context, button, message } = await openPaste();
    await button.click();
    await page.keyboard.press("KeyM");
    assert.equal(await message.textContent(), "修飾キーを1つ以上含めてください。");
    for (const key of ["Control", "Shift", "Alt", "Meta"]) await page.keyboard.down(key);
    assert.equal(await button.textContent(), "Ctrl + Shift + Alt + Win");
    await page.keyboard.down("KeyM");
    assert.equal(await message.textContent(), "ショートカットは最大4キーまでです。");
    assert.equal(await button.textContent(), "キーを入力…");
    for (const key of ["KeyM", "Meta", "Alt", "Shift", "Control"]) await page.keyboard.up(key);
    // Tab goes to the recorder, not to the focus order.
    const focused = await page.evaluate(() => document.activeElement?.className);
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.className), focused);
    assert.equal(await button.getAttribute("data-state"), "recording");
    await page.keyboard.press("Escape");
    await runTimers(page, 2000);
    assert.equal((await saves(page)).length, 0);
    await context.close();
  });
});
