// Shared fixtures of the settings window's browser suite: a fake shell that
// answers the start-up requests with a realistic record, and small helpers.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { calls, launchBrowser, runTimers, settled, uiDir, until, useSuite } from "./harness.mjs";

const shared = JSON.parse(readFileSync(join(uiDir, "..", "common", "constants.json"), "utf8"));

export function defaultSettings() {
  return structuredClone(shared.defaultSettings);
}

export function models(downloaded = []) {
  return shared.whisperModels.map((m) => ({
    id: m.id,
    label: m.label,
    size: m.size,
    fileName: `ggml-${m.id}.bin`,
    downloaded: downloaded.includes(m.id),
  }));
}

export const HISTORY = [
  { id: "h3", timestamp: "2026-12-16 09:12:03", target: "obsidian", text: "会議のメモ\n次回は金曜日", proofreadingApplied: false, fileName: "2026-12-16.md" },
  { id: "h2", timestamp: "2026-12-16 08:40:11", target: "paste", text: "返信ありがとうございます。", proofreadingApplied: true },
  { id: "h1", timestamp: "2026-12-15 18:02:45", target: "display", text: "翻訳の結果" },
];

export function shellAnswers(overrides = {}) {
  return {
    get_settings: defaultSettings(),
    get_platform: "linux",
    list_audio_devices: ["システム既定のマイク", "USB マイク"],
    get_secret_status: { openrouter: false, compatible: false, soniox: false },
    list_whisper_models: models(),
    whisper_backend_status: { downloaded: false, bundled: false, sizeBytes: 0 },
    get_update_status: { state: "none", version: null, notes: null, progress: null, error: null },
    get_sound_effects_library: { folder: "/home/you/.local/share/app.orvane.desktop/sounds", files: ["chime.wav", "click.ogg"] },
    get_history: HISTORY,
    ...overrides,
  };
}

// ORVANE_UI_DIST points the suite at another build (two builds at once).
export function useSettingsSuite() {
  return useSuite(process.env.ORVANE_UI_DIST || undefined);
}

export const WINDOW = { width: 980, height: 760 };

/** Opens the settings window with the fake shell and waits for its start-up load. */
export async function openSettings(suite, { answers, viewport, bridge = true, clock = false } = {}) {
  const opened = await suite.open({
    bridge,
    clock,
    label: "settings",
    answers: answers ?? shellAnswers(),
    viewport: viewport ?? WINDOW,
  });
  await opened.page.locator(".app-shell").waitFor();
  if (bridge) {
    await until(() => opened.page.evaluate(() => window.__orvaneListenerCount("download-progress") === 1));
    await until(async () => (await calls(opened.page, "whisper_backend_status")).length > 0);
  }
  return opened;
}

export async function goTo(page, label) {
  await page.locator(".settings-nav__item", { hasText: label }).click();
}

export async function saves(page) {
  return (await calls(page, "save_settings")).map((c) => c.args.settings);
}

/** Waits for the next save after `count` earlier ones and returns its record. */
export async function nextSave(page, count) {
  return until(async () => {
    const all = await saves(page);
    return all.length > count ? all[all.length - 1] : null;
  });
}

export async function setAnswer(page, command, value) {
  await page.evaluate(([c, v]) => {
    window.__orvaneAnswers[c] = v;
  }, [command, value]);
}

export { calls, runTimers, settled, until, launchBrowser };

/** Waits until the newest saved record satisfies the predicate, and returns it. */
export async function savedWith(page, predicate) {
  return until(async () => {
    const all = await saves(page);
    const last = all[all.length - 1];
    return last && predicate(last) ? last : null;
  });
}
