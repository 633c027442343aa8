import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { emit, screenshotPath } from "./harness.mjs";
import { calls, goTo, openSettings, runTimers, saves, nextSave, setAnswer, settled, shellAnswers, until, useSettingsSuite } from "./settings-support.mjs";

const suite = useSettingsSuite();

const SECTIONS = [
  ["一般", "general-title", "general"],
  ["音声入力", "audio-title", "audio"],
  ["テキスト補正", "text-correction-title", "text-correction"],
  ["貼り付け", "paste-title", "paste"],
  ["Obsidian", "obsidian-title", "obsidian"],
  ["録音履歴", "history-title", "history"],
  ["このアプリについて", "about-title", "about"],
];

describe("settings window frame", () => {
  it("navigates through all seven sections, one at a time, and shoots each at 980 × 760", async () => {
    const { page, context } = await openSettings(suite);
    const labels = await page.locator(".settings-nav__item").allTextContents();
    assert.deepEqual(labels, SECTIONS.map(([label]) => label));
    for (const [label, headingId, shot] of SECTIONS) {
      await goTo(page, label);
      const section = page.locator(`.settings-main > section[aria-labelledby="${headingId}"]`);
      await section.waitFor();
      assert.equal(await page.locator(`#${headingId}`).textContent(), label);
      assert.equal(await page.locator(".settings-main > section").count(), 1);
      assert.equal(await page.locator('.settings-nav__item[data-active="true"]').textContent(), label);
      if (shot === "history") await page.locator(".history-item").first().waitFor();
      await page.screenshot({ path: screenshotPath(`settings-${shot}`), animations: "disabled" });
    }
    await context.close();
  });

  it("stacks the navigation above the section at 46rem and the folder row at 34rem", async () => {
    const { page, context } = await openSettings(suite, { viewport: { width: 736, height: 760 } });
    const nav = await page.locator(".settings-nav").boundingBox();
    const main = await page.locator(".settings-main").boundingBox();
    assert.ok(nav.y + nav.height <= main.y + 1, "navigation sits above the section");
    const items = await page.locator(".settings-nav__item").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().top));
    assert.ok(items.every((top) => Math.abs(top - items[0]) < 1), "the buttons form one row");
    const row = page.locator(".setting-row").first();
    const columns = await row.evaluate((e) => getComputedStyle(e).gridTemplateColumns.split(" ").length);
    assert.equal(columns, 1);
    await page.screenshot({ path: screenshotPath("settings-46rem") });

    await page.setViewportSize({ width: 544, height: 760 });
    await goTo(page, "Obsidian");
    const picker = page.locator(".folder-picker");
    const pickerColumns = await picker.evaluate((e) => getComputedStyle(e).gridTemplateColumns.split(" ").length);
    assert.equal(pickerColumns, 1);
    await page.screenshot({ path: screenshotPath("settings-34rem-obsidian") });
    await page.setViewportSize({ width: 560, height: 760 });
    assert.equal(await picker.evaluate((e) => getComputedStyle(e).gridTemplateColumns.split(" ").length), 2);
    await context.close();
  });

  it("drives the window through the title bar and follows the maximised state", async () => {
    const { page, context } = await openSettings(suite, { answers: shellAnswers({ "plugin:window|is_maximized": false }) });
    const bar = page.locator(".window-titlebar");
    assert.equal(await bar.getAttribute("data-platform"), "linux");
    assert.equal(await page.locator(".app-shell").getAttribute("data-platform"), "linux");
    assert.equal(await page.locator(".window-titlebar__drag").getAttribute("data-orvane-drag-region"), "");
    assert.deepEqual(await page.locator(".window-controls button").evaluateAll((b) => b.map((e) => e.getAttribute("aria-label"))), [
      "ウィンドウを最小化する",
      "ウィンドウを最大化する",
      "ウィンドウを閉じる",
    ]);
    await page.getByRole("button", { name: "ウィンドウを最小化する" }).click();
    await setAnswer(page, "plugin:window|is_maximized", true);
    await page.getByRole("button", { name: "ウィンドウを最大化する" }).click();
    await page.getByRole("button", { name: "ウィンドウを元のサイズに戻す" }).waitFor();
    await setAnswer(page, "plugin:window|is_maximized", false);
    await emit(page, "window-resized", null);
    await page.getByRole("button", { name: "ウィンドウを最大化する" }).waitFor();
    await page.getByRole("button", { name: "ウィンドウを閉じる" }).click();
    const commands = (await calls(page)).map((c) => c.command).filter((c) => c.startsWith("plugin:window|"));
    assert.deepEqual(
      commands.filter((c) => c !== "plugin:window|is_maximized"),
      ["plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close"],
    );
    // A double click leaves the toggling to the shell's drag region and only reads the state.
    const before = (await calls(page, "plugin:window|is_maximized")).length;
    await page.locator(".window-titlebar__name").dblclick();
    await until(async () => (await calls(page, "plugin:window|is_maximized")).length > before);
    assert.equal((await calls(page, "plugin:window|toggle_maximize")).length, 1);
    await context.close();
  });

  it("in browser preview the window controls do nothing", async () => {
    const { page, context } = await openSettings(suite, { bridge: false });
    await page.getByRole("button", { name: "ウィンドウを最大化する" }).click();
    await settled(page);
    assert.equal(await page.getByRole("button", { name: "ウィンドウを最大化する" }).count(), 1);
    await context.close();
  });
});

describe("start-up load", () => {
  it("a failing device list costs only the devices: saving still works and the window says what failed", async () => {
    const answers = shellAnswers({ list_audio_devices: { error: "オーディオデバイスを列挙できませんでした。" } });
    const { page, context } = await openSettings(suite, { answers });
    const line = page.locator(".app-shell > .settings-error");
    await until(async () => (await line.textContent())?.includes("オーディオデバイスを列挙できませんでした。"));
    assert.match(await line.textContent(), /マイクの一覧を取得できませんでした: /);
    // The other answers were applied.
    assert.equal(await page.locator(".window-titlebar").getAttribute("data-platform"), "linux");
    await goTo(page, "一般");
    await page.getByRole("checkbox", { name: "ログイン時に起動" }).check({ force: true });
    const saved = await nextSave(page, 0);
    assert.equal(saved.autostart, true);
    assert.equal(await line.count(), 0, "the change cleared the line");
    await context.close();
  });

  it("a failing settings read keeps the window from saving and says so", async () => {
    const answers = shellAnswers({ get_settings: { error: "設定ファイルを読み込めませんでした。" } });
    const { page, context } = await openSettings(suite, { answers, clock: true });
    const line = page.locator(".app-shell > .settings-error");
    await until(async () => (await line.textContent())?.includes("設定ファイルを読み込めませんでした。"));
    assert.match(await line.textContent(), /変更は保存されません/);
    await page.getByRole("checkbox", { name: "ログイン時に起動" }).check({ force: true });
    await runTimers(page, 2000);
    assert.equal((await saves(page)).length, 0);
    await context.close();
  });
});

describe("settings save", () => {
  it("a rejected save shows its text, the control keeps the value, and the next change resends", async () => {
    const { page, context } = await openSettings(suite);
    await setAnswer(page, "save_settings", { error: "ショートカットが重複しています。" });
    await page.getByRole("checkbox", { name: "ログイン時に起動" }).check({ force: true });
    const line = page.locator(".app-shell > .settings-error");
    await line.waitFor();
    assert.equal(await line.textContent(), "ショートカットが重複しています。");
    assert.equal(await page.getByRole("checkbox", { name: "ログイン時に起動" }).isChecked(), true);
    // The resent save is refused too and brings the line back, possibly before
    // the test could look: the page itself notes the moment the line is gone.
    await page.evaluate(() => {
      window.__errorLineGone = false;
      const watch = new MutationObserver(() => {
        if (document.querySelector(".app-shell > .settings-error") !== null) return;
        window.__errorLineGone = true;
        watch.disconnect();
      });
      watch.observe(document.body, { childList: true, subtree: true });
    });
    await page.getByRole("checkbox", { name: "録音時のサウンド効果" }).uncheck({ force: true });
    await until(() => page.evaluate(() => window.__errorLineGone));
    const second = await nextSave(page, 1);
    assert.equal(second.autostart, true);
    assert.equal(second.soundEffects, false);
    await line.waitFor();
    await context.close();
  });

  it("a mode chosen from the tray while the window is open survives the window's next save", async () => {
    const { page, context } = await openSettings(suite);
    const settings = (await calls(page, "get_settings")).length && shellAnswers().get_settings;
    const second = { ...settings.proofreadingModes[0], id: "mode-1760000000000", name: "翻訳", prompt: "英訳してください。" };
    // The window learns of a second mode first (saved by itself), then the tray picks it.
    const withTwo = { ...settings, proofreadingModes: [settings.proofreadingModes[0], second] };
    await emit(page, "settings-updated", withTwo);
    await goTo(page, "テキスト補正");
    await page.locator(".proofreading-mode-card", { hasText: "翻訳" }).waitFor();
    await emit(page, "settings-updated", { ...withTwo, defaultProofreadingMode: second.id, proofreadingPrompt: second.prompt });
    await goTo(page, "一般");
    await page.getByRole("checkbox", { name: "ログイン時に起動" }).check({ force: true });
    const saved = await nextSave(page, 0);
    assert.equal(saved.autostart, true);
    assert.equal(saved.defaultProofreadingMode, second.id);
    assert.equal(saved.proofreadingPrompt, "英訳してください。");
    await context.close();
  });

  it("the echo of the window's own save does not take back an edit made since", async () => {
    const { page, context } = await openSettings(suite);
    await page.getByRole("checkbox", { name: "ログイン時に起動" }).check({ force: true });
    const first = await nextSave(page, 0);
    await page.getByRole("checkbox", { name: "録音時のサウンド効果" }).uncheck({ force: true });
    await emit(page, "settings-updated", first);
    const second = await nextSave(page, 1);
    assert.equal(second.autostart, true);
    assert.equal(second.soundEffects, false);
    assert.equal(await page.getByRole("checkbox", { name: "録音時のサウンド効果" }).isChecked(), false);
    await context.close();
  });
});

describe("update banner", () => {
  it("follows the scripted states", async () => {
    const { page, context } = await openSettings(suite);
    const banner = page.locator(".update-banner");
    assert.equal(await banner.count(), 0);
    await emit(page, "update-status", { state: "available", version: "0.2.0", notes: "", progress: null, error: null });
    await banner.waitFor();
    assert.equal(await banner.getAttribute("class"), "update-banner update-banner--available");
    assert.equal(await banner.locator(".update-banner__text").textContent(), "新しいバージョン 0.2.0 が利用可能です。");
    await emit(page, "update-progress", 0.5);
    assert.equal(await banner.locator(".update-banner__percent").count(), 0);
    await banner.getByRole("button", { name: "更新" }).click();
    assert.equal(await banner.locator(".update-banner__notes").textContent(), "更新内容の記載はありません。");
    await banner.getByRole("button", { name: "ダウンロード" }).click();
    await until(async () => (await calls(page, "download_update")).length === 1);

    await emit(page, "update-status", { state: "downloading", version: "0.2.0", notes: "", progress: null, error: null });
    await page.locator(".update-banner--downloading").waitFor();
    assert.equal(await banner.locator(".update-banner__percent").textContent(), "0%");
    await emit(page, "update-progress", 0.456);
    await until(async () => (await banner.locator(".update-banner__percent").textContent()) === "46%");
    assert.equal(await banner.locator(".update-banner__bar").evaluate((e) => e.style.width), "46%");
    await page.screenshot({ path: screenshotPath("settings-update-downloading") });

    await emit(page, "update-status", { state: "downloaded", version: "0.2.0", notes: null, progress: 1, error: null });
    await page.locator(".update-banner--downloaded").waitFor();
    assert.equal(await banner.locator(".update-banner__text").textContent(), "バージョン 0.2.0 のダウンロードが完了しました。");
    await banner.getByRole("button", { name: "インストールして再起動" }).click();
    await until(async () => (await calls(page, "install_update")).length === 1);

    await emit(page, "update-status", { state: "installing", version: "0.2.0", notes: null, progress: 1, error: null });
    await page.locator(".update-banner--installing").waitFor();
    assert.equal(await banner.textContent(), "インストール中です... 完了すると新しいバージョンで再起動します。");

    await emit(page, "update-status", { state: "error", version: null, notes: null, progress: null, error: "署名が一致しません。" });
    await page.locator(".update-banner--error").waitFor();
    assert.equal(await banner.textContent(), "更新に失敗しました: 署名が一致しません。");

    // notesShown is cleared by a status that is not "available".
    await emit(page, "update-status", { state: "available", version: "0.2.1", notes: "修正\n- 速度", progress: null, error: null });
    await page.locator(".update-banner--available").waitFor();
    assert.equal(await banner.getByRole("button", { name: "更新" }).count(), 1);
    await emit(page, "update-status", { state: "none", version: null, notes: null, progress: null, error: null });
    await until(async () => (await banner.count()) === 0);
    await context.close();
  });
});
