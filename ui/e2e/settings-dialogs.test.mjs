import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { emit, screenshotPath } from "./harness.mjs";
import { calls, defaultSettings, goTo, openSettings, savedWith, shellAnswers, until, useSettingsSuite } from "./settings-support.mjs";

const suite = useSettingsSuite();

const TINY = { id: "tiny-q5_1", label: "Tiny · Q5_1", size: "31 MiB", fileName: "ggml-tiny-q5_1.bin" };
const progress = (fields) => ({ kind: "model", id: TINY.id, fileName: TINY.fileName, phase: "downloading", downloadedBytes: 0, totalBytes: null, error: null, ...fields });

async function openAudio(overrides = {}) {
  const settings = { ...defaultSettings(), transcriptionProvider: "whisper.cpp" };
  const opened = await openSettings(suite, { answers: shellAnswers({ get_settings: settings, download_whisper_model: { __deferred: true }, ...overrides }) });
  await goTo(opened.page, "音声入力");
  const dialog = opened.page.locator("dialog.download-dialog:not(.license-dialog)");
  return { ...opened, dialog };
}

const isOpen = (dialog) => dialog.evaluate((d) => d.open);
const settle = (page, value) => page.evaluate((v) => window.__orvaneSettle(0, v), value);

describe("model download dialog", () => {
  it("asks, runs through the back end and the model, refuses Escape while busy, and closes when done", async () => {
    const { page, context, dialog } = await openAudio();
    await page.getByRole("button", { name: "モデルをダウンロード" }).click();
    assert.equal(await isOpen(dialog), true);
    assert.equal(await dialog.locator("#download-dialog-title").textContent(), "モデルをダウンロードしますか？");
    assert.equal(await dialog.locator(".download-dialog__target").innerText(), "Tiny · Q5_1\nggml-tiny-q5_1.bin\n31 MiB · 公式モデル");
    await page.keyboard.press("Escape");
    assert.equal(await isOpen(dialog), false, "Escape closes the asking dialog");

    await page.getByRole("button", { name: "モデルをダウンロード" }).click();
    await dialog.getByRole("button", { name: "ダウンロード開始" }).click();
    await until(async () => (await calls(page, "download_whisper_model")).length === 1);
    assert.deepEqual((await calls(page, "download_whisper_model"))[0].args, { modelId: TINY.id });
    await dialog.getByText("通信中です。しばらくお待ちください。").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "ダウンロード確認を閉じる" }).isDisabled(), true);
    assert.equal(await dialog.locator(".download-progress__track").getAttribute("data-indeterminate"), "true");
    for (let i = 0; i < 3; i += 1) {
      await page.keyboard.press("Escape");
      await page.waitForTimeout(100);
      assert.equal(await isOpen(dialog), true, `Escape ${i + 1} is refused while busy`);
    }

    await emit(page, "download-progress", progress({ kind: "backend", id: "cuda-12.4", fileName: "whisper-cuda-12.4-x64.zip", phase: "downloading", downloadedBytes: 1048576, totalBytes: 4194304 }));
    await dialog.getByText("GPUバックエンドを準備しています").waitFor();
    assert.match(await dialog.locator(".download-dialog__target").innerText(), /NVIDIA CUDA 12.4 x64\nwhisper-cuda-12.4-x64.zip\n4.0 MiB · 検出したGPU用のwhisper.cppバックエンド/);
    assert.equal(await dialog.locator(".download-progress__value").textContent(), "25%");
    await emit(page, "download-progress", progress({ kind: "backend", id: "cuda-12.4", fileName: "whisper-cuda-12.4-x64.zip", phase: "installing", downloadedBytes: 4194304, totalBytes: 4194304 }));
    await dialog.getByText("GPUバックエンドを展開中…").waitFor();
    await emit(page, "download-progress", progress({ kind: "backend", id: "cuda-12.4", fileName: "whisper-cuda-12.4-x64.zip", phase: "completed", downloadedBytes: 4194304, totalBytes: 4194304 }));
    await page.keyboard.press("Escape");
    assert.equal(await isOpen(dialog), true, "the model download still runs after the back end");
    await dialog.getByText("通信中です。しばらくお待ちください。").waitFor();

    await emit(page, "download-progress", progress({ downloadedBytes: 16252928, totalBytes: 32505856 }));
    await dialog.getByText("モデルをダウンロードしますか？").waitFor();
    assert.equal(await dialog.locator(".download-progress__value").textContent(), "50%");
    assert.equal(await dialog.locator(".download-progress__bytes").innerText(), "15.5 MiB\n31.0 MiB");
    await page.screenshot({ path: screenshotPath("settings-download-running") });

    await settle(page, { ...TINY, downloaded: true });
    await dialog.getByText("ダウンロードが完了しました").waitFor();
    await dialog.getByRole("button", { name: "閉じる", exact: true }).click();
    assert.equal(await isOpen(dialog), false);
    assert.equal(await page.locator(".model-download-row").first().getByRole("button").first().textContent(), "ダウンロード済み");
    await context.close();
  });

  it("a failed download shows its text, offers a retry, and only one download runs at a time", async () => {
    const { page, context, dialog } = await openAudio();
    await page.getByRole("button", { name: "モデルをダウンロード" }).click();
    const start = dialog.getByRole("button", { name: "ダウンロード開始" });
    await start.dblclick();
    await page.waitForTimeout(200);
    assert.equal((await calls(page, "download_whisper_model")).length, 1, "a double click starts one download");
    await emit(page, "download-progress", progress({ downloadedBytes: 2048 }));
    assert.equal(await dialog.locator(".download-progress__value").textContent(), "2.0 KiB");
    await settle(page, { error: "モデルをダウンロードできませんでした: 接続が切れました" });
    await dialog.locator(".download-dialog__error").waitFor();
    assert.equal(await dialog.locator(".download-dialog__error").textContent(), "モデルをダウンロードできませんでした: 接続が切れました");
    assert.equal(await dialog.locator(".download-progress__label span").first().textContent(), "ダウンロードに失敗しました");
    assert.equal(await dialog.locator(".download-progress__bytes").innerText(), "2.0 KiB", "nothing is still being fetched");
    await page.screenshot({ path: screenshotPath("settings-download-failed") });
    await dialog.getByRole("button", { name: "ダウンロード開始" }).waitFor();
    await dialog.getByRole("button", { name: "キャンセル" }).click();
    assert.equal(await isOpen(dialog), false);
    await context.close();
  });

  it("a back-end download started by a dictation keeps the download button off until it ends", async () => {
    const { page, context } = await openAudio();
    const button = page.getByRole("button", { name: "モデルをダウンロード" });
    await emit(page, "download-progress", progress({ kind: "backend", id: "cuda-12.4", fileName: "whisper-cuda-12.4-x64.zip", phase: "starting" }));
    await until(() => button.isDisabled());
    await emit(page, "download-progress", progress({ kind: "backend", id: "cuda-12.4", fileName: "whisper-cuda-12.4-x64.zip", phase: "error", error: null }));
    await until(async () => !(await button.isDisabled()));
    await button.click();
    await page.locator("#download-dialog-title").waitFor();
    assert.equal(await page.locator(".download-dialog__error").count(), 0, "opening the dialog starts clean");
    await context.close();
  });
});

describe("licence dialog", () => {
  // Built beside the program (scripts/test names it in ORVANE_BIN), the list
  // also holds the libraries it links; a build of the front end alone has none.
  const withProgram = Boolean(process.env.ORVANE_BIN || process.env.ORVANE_LICENSE_PROGRAMS);
  const noticeOf = async (dialog) => {
    const notice = dialog.locator(".license-dialog__notice");
    await until(async () => ((await notice.textContent()) ?? "") !== "");
    return notice.textContent();
  };

  it("lists what is shipped, opens an entry's notice, and closes with ×, 閉じる and Escape", async () => {
    const { page, context } = await openSettings(suite);
    await goTo(page, "このアプリについて");
    const rows = page.locator(".license-entry");
    const names = await page.locator(".license-entry__copy strong").allTextContents();
    assert.equal(names[0], "Orvane");
    for (const name of ["React", "Lucide", "フォント（IBM Plex Sans / JetBrains Mono）", "Whisper モデル（OpenAI Whisper）"]) {
      assert.ok(names.includes(name), name);
    }
    if (withProgram) {
      // What the program links, as its readelf -d says: these were once missing.
      for (const name of ["GTK 3", "WebKitGTK 4.1（WebKit / JavaScriptCore）", "libsoup 3", "GLib / GIO", "zlib", "ALSA (alsa-lib)", "libsodium", "PortAudio"]) {
        assert.ok(names.includes(name), name);
      }
    }
    for (const absent of ["xbyak", "Simple DirectMedia Layer (SDL2)", "Microsoft Visual C++ ランタイム"]) {
      assert.ok(!names.includes(absent), absent);
    }
    assert.equal(new Set(names).size, names.length, "each component once");
    assert.equal(await rows.first().locator("a").count(), 0, "the program's own row has no link");
    // The built-in correction mode's project is credited; its address is not known here.
    assert.ok(names.includes("Ondavio"), "the built-in correction mode's project");
    const withoutAddress = ["Orvane", "Ondavio"];
    const links = await rows.locator("a").evaluateAll((as) => as.map((a) => [a.textContent === a.getAttribute("href"), a.target, a.rel]));
    assert.equal(links.length, names.length - withoutAddress.length);
    assert.ok(links.every(([same, target, rel]) => same && target === "_blank" && rel.includes("noreferrer")));

    const dialog = page.locator("dialog.license-dialog");
    await page.locator(".setting-row", { hasText: "Lucide" }).getByRole("button", { name: "[詳細]" }).click();
    assert.equal(await dialog.locator(".download-dialog__eyebrow").textContent(), "Lucide");
    // The bundled package's own licence file.
    assert.match(await noticeOf(dialog), /^ISC License\n\nCopyright \(c\) 2026 Lucide Icons and Contributors/);
    await dialog.getByRole("button", { name: "ライセンス詳細を閉じる" }).click();
    assert.equal(await dialog.evaluate((d) => d.open), false);

    const long = withProgram ? "GTK 3" : "フォント（IBM Plex Sans / JetBrains Mono）";
    await page.locator(".setting-row", { hasText: long }).getByRole("button", { name: "[詳細]" }).click();
    assert.equal(await dialog.locator(".download-dialog__eyebrow").textContent(), long);
    if (withProgram) {
      // The installed package's copyright file.
      assert.match(await noticeOf(dialog), /^Debian package libgtk-3-0:\n\nFormat: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format/);
    } else {
      await noticeOf(dialog);
    }
    // The long notice scrolls inside the dialog; the heading and 閉じる stay in view.
    const notice = await dialog.locator(".license-dialog__notice").evaluate((e) => e.scrollHeight > e.clientHeight);
    assert.equal(notice, true);
    assert.equal(await dialog.getByRole("button", { name: "閉じる", exact: true }).isVisible(), true);
    await page.screenshot({ path: screenshotPath("settings-license-dialog") });
    await page.keyboard.press("Escape");
    assert.equal(await dialog.evaluate((d) => d.open), false);

    await page.locator(".setting-row", { hasText: "フォント（IBM Plex Sans / JetBrains Mono）" }).getByRole("button", { name: "[詳細]" }).click();
    assert.match(await noticeOf(dialog), /^SIL Open Font License 1\.1 \(OFL-1\.1\)\n[\s\S]*SIL OPEN FONT LICENSE Version 1\.1/);
    assert.equal(await dialog.locator(".license-dialog__body p").first().textContent(), "© 各フォントの作者（Fontsource 経由）");
    await dialog.getByRole("button", { name: "閉じる", exact: true }).click();
    assert.equal(await dialog.evaluate((d) => d.open), false);
    await context.close();
  });
});
