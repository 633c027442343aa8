import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, defaultSettings, goTo, models, openSettings, savedWith, saves, setAnswer, shellAnswers, until, useSettingsSuite } from "./settings-support.mjs";

const suite = useSettingsSuite();

describe("general section", () => {
  it("accent colour, autostart, sounds and volume reach the saved record", async () => {
    const { page, context } = await openSettings(suite);
    const accent = page.locator("#accent-color");
    await accent.selectOption("custom");
    let saved = await savedWith(page, (s) => s.accentColor === "custom");
    assert.equal(saved.customAccentColor, "#7c3aed");
    assert.equal(await page.locator(".accent-color-picker__value").textContent(), "#7c3aed");
    await page.locator("#custom-accent-color").evaluate((input) => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      setter.call(input, "#12ab34");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await savedWith(page, (s) => s.customAccentColor === "#12ab34");
    assert.match(await page.locator(".app-shell").getAttribute("style"), /#12ab34/);
    await accent.selectOption("blue");
    saved = await savedWith(page, (s) => s.accentColor === "blue");
    assert.equal(saved.customAccentColor, "");
    assert.equal(await page.locator(".app-shell").getAttribute("data-accent"), "blue");

    await page.getByRole("checkbox", { name: "ログイン時に起動" }).check({ force: true });
    await savedWith(page, (s) => s.autostart === true);

    const slider = page.locator("#sound-effects-volume");
    await slider.fill("0");
    await savedWith(page, (s) => s.soundEffectsVolume === 0);
    assert.equal(await page.locator(".sound-effects-volume__value").textContent(), "0%");
    await slider.fill("100");
    await savedWith(page, (s) => s.soundEffectsVolume === 100);

    await page.getByRole("combobox", { name: "開始音のファイル" }).selectOption("chime.wav");
    await savedWith(page, (s) => s.soundEffectsCustomStart === "chime.wav");
    await page.getByRole("combobox", { name: "開始音のファイル" }).selectOption("");
    await savedWith(page, (s) => s.soundEffectsCustomStart === null);
    await page.locator(".sound-effects-library__row", { hasText: "開始音" }).getByRole("button", { name: "試聴" }).click();
    await until(async () => (await calls(page, "preview_sound_effect")).length === 1);
    assert.deepEqual((await calls(page, "preview_sound_effect"))[0].args, { kind: "start", fileName: null });
    await page.getByRole("combobox", { name: "終了音のファイル" }).selectOption("click.ogg");
    await savedWith(page, (s) => s.soundEffectsCustomStop === "click.ogg");

    const reads = (await calls(page, "get_sound_effects_library")).length;
    await page.getByRole("checkbox", { name: "録音時のサウンド効果" }).uncheck({ force: true });
    saved = await savedWith(page, (s) => s.soundEffects === false);
    assert.equal(saved.soundEffectsCustomStop, "click.ogg", "hidden controls keep their values");
    assert.equal(await page.locator("#sound-effects-volume").count(), 0);
    await page.getByRole("checkbox", { name: "録音時のサウンド効果" }).check({ force: true });
    await until(async () => (await calls(page, "get_sound_effects_library")).length === reads + 1);
    await page.getByRole("button", { name: "再読み込み" }).click();
    await until(async () => (await calls(page, "get_sound_effects_library")).length === reads + 2);
    await page.getByRole("button", { name: "フォルダを開く" }).click();
    await until(async () => (await calls(page, "open_sounds_folder")).length === 1);
    assert.equal(await page.locator(".version-value").textContent(), "v0.1.18");
    await context.close();
  });
});

describe("audio section", () => {
  it("microphone, providers, Soniox options and whisper.cpp fields reach the saved record", async () => {
    const { page, context } = await openSettings(suite);
    await goTo(page, "音声入力");
    const mic = page.locator("#microphone");
    assert.deepEqual(await mic.locator("option").allTextContents(), ["システム既定", "システム既定のマイク", "USB マイク"]);
    await mic.selectOption("USB マイク");
    await savedWith(page, (s) => s.microphoneDevice === "USB マイク");
    await page.locator("#stt-model").fill("openai/whisper-2");
    await savedWith(page, (s) => s.transcriptionModel === "openai/whisper-2");
    await page.locator("#stt-language").fill("");
    await savedWith(page, (s) => s.transcriptionLanguage === "");

    await page.getByRole("radio", { name: "Soniox" }).click();
    await savedWith(page, (s) => s.transcriptionProvider === "soniox");
    assert.match(await page.locator(".setting-row", { hasText: "文字起こし" }).first().textContent(), /WebSocket、AsyncではファイルAPI/);
    await page.getByRole("radio", { name: "Async" }).click();
    let saved = await savedWith(page, (s) => s.sonioxMode === "async");
    assert.equal(saved.sonioxModel, "stt-async-v5");
    await page.getByRole("radio", { name: "Realtime" }).click();
    saved = await savedWith(page, (s) => s.sonioxMode === "realtime");
    assert.equal(saved.sonioxModel, "stt-rt-v5");
    await page.locator("#soniox-model").fill("my-model");
    await page.getByRole("radio", { name: "Async" }).click();
    saved = await savedWith(page, (s) => s.sonioxMode === "async");
    assert.equal(saved.sonioxModel, "my-model", "a custom model text is never touched");
    await page.getByRole("radio", { name: "削除" }).click();
    await savedWith(page, (s) => s.sonioxEndMarker === "remove");

    await page.getByRole("radio", { name: "whisper.cpp（ローカル）" }).click();
    await savedWith(page, (s) => s.transcriptionProvider === "whisper.cpp");
    assert.equal(await page.locator(".field", { has: page.locator("#whisper-model-choice") }).locator(".field-message").textContent(), "31 MiB · 未ダウンロード");
    assert.equal(await page.locator("#whisper-model-choice option").first().textContent(), "Tiny · 75 MiB");
    await page.locator("#whisper-binary").fill("/opt/whisper/whisper-cli");
    await savedWith(page, (s) => s.whisperCppBinary === "/opt/whisper/whisper-cli");
    await page.locator("#whisper-model-choice").selectOption("custom");
    await savedWith(page, (s) => s.whisperModel === "custom");
    assert.equal(await page.locator(".model-download-row").count(), 0);
    await page.locator("#whisper-model-path").fill("  /models/ggml-x.bin ");
    await savedWith(page, (s) => s.whisperCppModel === "  /models/ggml-x.bin ");
    await page.getByRole("button", { name: "フォルダを開く" }).click();
    await until(async () => (await calls(page, "open_whisper_model_folder")).length === 1);
    assert.deepEqual((await calls(page, "open_whisper_model_folder"))[0].args, { path: "/models/ggml-x.bin" });
    await context.close();
  });

  it("a typed API key is saved once on leaving the field and stays in it, masked", async () => {
    const answers = shellAnswers();
    const { page, context } = await openSettings(suite, { answers });
    await goTo(page, "音声入力");
    const field = page.locator("#openrouter-key");
    assert.equal(await field.getAttribute("type"), "password");
    assert.equal(await field.getAttribute("placeholder"), "sk-or-v1-…");
    await setAnswer(page, "get_secret_status", { openrouter: true, compatible: false, soniox: false });
    await field.fill("  sk-or-v1-secret ");
    await page.locator("#compatible-key").focus();
    await until(async () => (await calls(page, "save_secret")).length === 1);
    assert.deepEqual((await calls(page, "save_secret"))[0].args, { key: "openrouter", value: "sk-or-v1-secret" });
    await page.locator(".secret-state[data-saved='true']", { hasText: "安全に保存済み" }).waitFor();
    assert.equal(await field.inputValue(), "  sk-or-v1-secret ");
    assert.equal(await field.getAttribute("placeholder"), "••••••••••••");
    // No second save from the timer, and nothing from blanks.
    await page.locator("#soniox-key").fill("   ");
    await page.locator("#stt-language").focus();
    await page.waitForTimeout(700);
    assert.equal((await calls(page, "save_secret")).length, 1);
    await context.close();
  });

  it("a key typed in two bursts, each saved after its pause, is stored whole", async () => {
    const { page, context } = await openSettings(suite);
    await goTo(page, "音声入力");
    const field = page.locator("#soniox-key");
    await field.click();
    await page.keyboard.type("abc");
    // The first burst is saved once the pause has passed; the second follows it.
    await until(async () => (await calls(page, "save_secret")).length === 1);
    await page.keyboard.type("def");
    await until(async () => (await calls(page, "save_secret")).length === 2);
    const saved = await calls(page, "save_secret");
    assert.deepEqual(saved[0].args, { key: "soniox", value: "abc" });
    assert.deepEqual(saved[1].args, { key: "soniox", value: "abcdef" });
    assert.equal(await field.inputValue(), "abcdef");
    await context.close();
  });

  it("a key that could not be stored stays in its field with the failure on the error line", async () => {
    const { page, context } = await openSettings(suite, { answers: shellAnswers({ save_secret: { error: "APIキーを保存できませんでした。" } }) });
    await goTo(page, "音声入力");
    await page.locator("#soniox-key").fill("abc");
    await page.locator(".app-shell > .settings-error", { hasText: "APIキーを保存できませんでした。" }).waitFor();
    assert.equal(await page.locator("#soniox-key").inputValue(), "abc");
    await context.close();
  });

  it("the Linux build describes how keys are really protected", async () => {
    const { page, context } = await openSettings(suite);
    await goTo(page, "音声入力");
    const text = await page.locator(".setting-row", { hasText: "OpenRouter APIキー" }).locator(".setting-description").textContent();
    assert.match(text, /libsodiumで暗号化し、ユーザーごとの鍵ファイルで保護します。/);
    await context.close();
    const windows = await openSettings(suite, { answers: shellAnswers({ get_platform: "windows" }) });
    await goTo(windows.page, "音声入力");
    const winText = await windows.page.locator(".setting-row", { hasText: "Soniox APIキー" }).locator(".setting-description").textContent();
    assert.equal(winText, "Sonioxで文字起こしする場合に必要です。Soniox Consoleで発行したキーをOSの暗号化機能で保護します。");
    await windows.context.close();
  });

  it("deletes a downloaded model and the back end after confirmation", async () => {
    const settings = { ...defaultSettings(), transcriptionProvider: "whisper.cpp" };
    const answers = shellAnswers({
      get_settings: settings,
      list_whisper_models: models(["tiny-q5_1"]),
      whisper_backend_status: { downloaded: true, bundled: false, sizeBytes: 157286400 },
      delete_whisper_model: { ...models()[0], id: "tiny-q5_1", label: "Tiny · Q5_1", size: "31 MiB", fileName: "ggml-tiny-q5_1.bin", downloaded: false },
      delete_whisper_backend: { downloaded: false, bundled: false, sizeBytes: 0 },
    });
    const { page, context } = await openSettings(suite, { answers });
    await goTo(page, "音声入力");
    const questions = [];
    page.on("dialog", (d) => {
      questions.push(d.message());
      void d.accept();
    });
    await page.locator(".model-download-row", { hasText: "GPUバックエンド（CUDA 12.4） · 150 MiB" }).waitFor();
    await page.locator(".model-download-row", { hasText: "ggml-tiny-q5_1.bin" }).getByRole("button", { name: "削除" }).click();
    await until(async () => (await calls(page, "delete_whisper_model")).length === 1);
    await page.getByRole("button", { name: "モデルをダウンロード" }).waitFor();
    await page.locator(".model-download-row", { hasText: "GPUバックエンド" }).getByRole("button", { name: "削除" }).click();
    await until(async () => (await page.locator(".model-download-row", { hasText: "GPUバックエンド" }).count()) === 0);
    assert.deepEqual(questions, ["Tiny · Q5_1（31 MiB）を削除しますか？", "GPUバックエンド（CUDA 12.4）を削除しますか？"]);
    await context.close();
  });
});

describe("the GPU back-end row", () => {
  it("says the back end is not offered where this build has none to fetch", async () => {
    const settings = { ...defaultSettings(), transcriptionProvider: "whisper.cpp" };
    const row = (page) => page.locator(".model-download-row", { hasText: "GPUバックエンド" });
    for (const [status, text, buttons] of [
      [{ downloaded: false, bundled: false, sizeBytes: 0, offered: false }, "GPUバックエンド（CUDA 12.4） · このプラットフォームには提供されていません", 0],
      [{ downloaded: true, bundled: false, sizeBytes: 30000, offered: false }, "GPUバックエンド（CUDA 12.4） · 29.3 KiB", 1],
      [{ downloaded: false, bundled: false, sizeBytes: 0, offered: true }, null, 0],
    ]) {
      const { page, context } = await openSettings(suite, { answers: shellAnswers({ get_settings: settings, whisper_backend_status: status }) });
      await goTo(page, "音声入力");
      await page.getByRole("button", { name: "モデルをダウンロード" }).waitFor();
      if (text === null) {
        assert.equal(await row(page).count(), 0);
      } else {
        await row(page).waitFor();
        assert.equal(await row(page).locator(".model-download-source").textContent(), text);
        assert.equal(await row(page).getByRole("button").count(), buttons);
      }
      await context.close();
    }
  });
});

describe("text correction and paste sections", () => {
  it("defaults move between modes and the paste controls reach the saved record", async () => {
    const settings = defaultSettings();
    settings.proofreadingModes.push({ ...settings.proofreadingModes[0], id: "mode-1760000000000", name: "翻訳", useForPaste: false, outputMode: "display", shortcut: "Control+Alt+T" });
    const { page, context } = await openSettings(suite, { answers: shellAnswers({ get_settings: settings }) });
    await goTo(page, "テキスト補正");
    const card = page.locator(".proofreading-mode-card", { hasText: "翻訳" });
    assert.match(await card.textContent(), /ショートカット時：表示のみ/);
    assert.equal(await card.locator("kbd").textContent(), "Ctrl + Alt + T");
    await card.getByRole("button", { name: "貼り付け既定" }).click();
    const saved = await savedWith(page, (s) => s.pasteProofreadingMode === "mode-1760000000000");
    assert.equal(saved.proofreadingModes[1].useForPaste, true);
    assert.equal(await card.locator(".proofreading-mode-card__badge").textContent(), "貼り付け既定");
    await card.getByRole("button", { name: "Obsidian既定" }).click();
    await savedWith(page, (s) => s.defaultProofreadingMode === "mode-1760000000000");

    await goTo(page, "貼り付け");
    await page.getByRole("radio", { name: "長押し" }).click();
    await savedWith(page, (s) => s.pasteInputMode === "hold");
    await page.getByRole("radio", { name: "UI Automation" }).click();
    await savedWith(page, (s) => s.pasteDeliveryMode === "uia");
    await page.getByRole("checkbox", { name: "入力欄選択時に自動貼り付け" }).check({ force: true });
    await savedWith(page, (s) => s.pasteAutoPasteOnFocus === true);
    await page.getByRole("checkbox", { name: "ドラッグ＆ドロップ" }).uncheck({ force: true });
    await savedWith(page, (s) => s.pasteDragDropEnabled === false);
    await page.getByRole("checkbox", { name: "貼り付け時のテキスト補正" }).check({ force: true });
    await savedWith(page, (s) => s.pasteProofreadingEnabled === true);
    assert.equal(await page.locator(".settings-inline-note").textContent(), "モードの追加・編集は左の「テキスト補正」タブから行えます。");
    await context.close();
  });
});

describe("Obsidian section", () => {
  it("folder, recording mode, correction, time and format with a live preview", async () => {
    const { page, context } = await openSettings(suite, { answers: shellAnswers({ pick_obsidian_folder: null }) });
    await goTo(page, "Obsidian");
    const path = page.locator(".folder-picker__path");
    assert.equal(await path.textContent(), "フォルダが選択されていません");
    await page.getByRole("button", { name: "選択" }).click();
    await until(async () => (await calls(page, "pick_obsidian_folder")).length === 1);
    await page.waitForTimeout(300);
    assert.equal((await saves(page)).length, 0, "a cancelled picker changes nothing");
    await setAnswer(page, "pick_obsidian_folder", "/home/you/Vault/Daily");
    await page.getByRole("button", { name: "選択" }).click();
    await savedWith(page, (s) => s.obsidianFolder === "/home/you/Vault/Daily");
    assert.equal(await path.getAttribute("title"), "/home/you/Vault/Daily");

    await page.getByRole("radio", { name: "長押し" }).click();
    await savedWith(page, (s) => s.inputMode === "hold");
    await page.getByRole("checkbox", { name: "Obsidian用AIテキスト補正" }).uncheck({ force: true });
    await savedWith(page, (s) => s.proofreadingEnabled === false);
    const preview = page.locator(".markdown-preview");
    assert.equal(await preview.textContent(), "- 買い物リストを整理する");
    await page.getByRole("radio", { name: "あり" }).click();
    await savedWith(page, (s) => s.includeTime === true);
    assert.equal(await preview.textContent(), "- 14:32 買い物リストを整理する");
    await page.getByRole("radio", { name: "通常段落" }).click();
    assert.equal(await preview.textContent(), "14:32 買い物リストを整理する");
    await savedWith(page, (s) => s.noteFormat === "paragraph");
    await context.close();
  });
});

describe("browser preview", () => {
  it("keeps a change in local storage", async () => {
    const { page, context } = await openSettings(suite, { bridge: false });
    await page.getByRole("checkbox", { name: "ログイン時に起動" }).check({ force: true });
    await until(() => page.evaluate(() => JSON.parse(localStorage.getItem("orvane-settings") ?? "{}").autostart === true));
    await context.close();
  });
});

