import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeShell as fakeShellFor, withShell, type FakeShell } from "../test/fakeShell";

type Bridge = typeof import("./index");

const fakeShell = (answers: Record<string, unknown> = {}) => fakeShellFor("settings", answers);

function loadBridge(shell?: FakeShell): Promise<Bridge> {
  return withShell(shell ?? null, () => import("./index"));
}

const settingsRecord = { accentColor: "blue" } as unknown as import("./types").AppSettings;

// wrapper call → command and arguments it must send inside the shell
const COMMANDS: Array<[string, (b: Bridge) => Promise<unknown>, string, Record<string, unknown>]> = [
  ["getSettings", (b) => b.getSettings(), "get_settings", {}],
  ["saveSettings", (b) => b.saveSettings(settingsRecord), "save_settings", { settings: settingsRecord }],
  ["getPlatform", (b) => b.getPlatform(), "get_platform", {}],
  ["listAudioDevices", (b) => b.listAudioDevices(), "list_audio_devices", {}],
  ["listWhisperModels", (b) => b.listWhisperModels(), "list_whisper_models", {}],
  ["downloadWhisperModel", (b) => b.downloadWhisperModel("tiny"), "download_whisper_model", { modelId: "tiny" }],
  ["deleteWhisperModel", (b) => b.deleteWhisperModel("base"), "delete_whisper_model", { modelId: "base" }],
  ["whisperBackendStatus", (b) => b.whisperBackendStatus(), "whisper_backend_status", {}],
  ["deleteWhisperBackend", (b) => b.deleteWhisperBackend(), "delete_whisper_backend", {}],
  ["pickObsidianFolder", (b) => b.pickObsidianFolder(), "pick_obsidian_folder", {}],
  ["openWhisperModelFolder path", (b) => b.openWhisperModelFolder("  /m/ggml.bin \n"), "open_whisper_model_folder", { path: "/m/ggml.bin" }],
  ["openWhisperModelFolder blanks", (b) => b.openWhisperModelFolder("   "), "open_whisper_model_folder", { path: null }],
  ["openWhisperModelFolder none", (b) => b.openWhisperModelFolder(), "open_whisper_model_folder", { path: null }],
  ["getSoundEffectsLibrary", (b) => b.getSoundEffectsLibrary(), "get_sound_effects_library", {}],
  ["openSoundsFolder", (b) => b.openSoundsFolder(), "open_sounds_folder", {}],
  ["previewSoundEffect", (b) => b.previewSoundEffect("start", null), "preview_sound_effect", { kind: "start", fileName: null }],
  ["getUpdateStatus", (b) => b.getUpdateStatus(), "get_update_status", {}],
  ["downloadUpdate", (b) => b.downloadUpdate(), "download_update", {}],
  ["installUpdate", (b) => b.installUpdate(), "install_update", {}],
  ["saveSecret", (b) => b.saveSecret("soniox", "  key-1 "), "save_secret", { key: "soniox", value: "key-1" }],
  ["getSecretStatus", (b) => b.getSecretStatus(), "get_secret_status", {}],
  ["rejectPending", (b) => b.rejectPending(), "reject_pending", {}],
  ["updatePendingText", (b) => b.updatePendingText(" a \n"), "update_pending_text", { text: " a \n" }],
  ["approvePendingWithText", (b) => b.approvePendingWithText(" b "), "approve_pending_with_text", { text: " b " }],
  ["dismissOverlay", (b) => b.dismissOverlay(4), "dismiss_overlay", { generation: 4 }],
  ["captureCardReady", (b) => b.captureCardReady(5), "capture_card_ready", { generation: 5 }],
  ["captureCardDrawn", (b) => b.captureCardDrawn(5, 298, 170), "capture_card_drawn", { generation: 5, width: 298, height: 170 }],
  ["completePendingPaste", (b) => b.completePendingPaste(), "complete_pending_paste", {}],
  ["startPendingPasteDrag", (b) => b.startPendingPasteDrag("rose", "#AABBCC"), "start_pending_paste_drag", { accentColor: "rose", customAccentColor: "#AABBCC" }],
  ["dragTokenSupported", (b) => b.dragTokenSupported(), "drag_token_supported", {}],
  ["resizeCaptureOverlay", (b) => b.resizeCaptureOverlay(93), "resize_capture_overlay", { height: 93 }],
  ["getHistory", (b) => b.getHistory(), "get_history", {}],
  ["deleteHistoryEntry", (b) => b.deleteHistoryEntry("id-1"), "delete_history_entry", { id: "id-1" }],
  ["clearHistory", (b) => b.clearHistory(), "clear_history", {}],
];

describe("inside the shell", () => {
  it.each(COMMANDS)("%s sends its command with its arguments", async (_name, call, command, args) => {
    const shell = fakeShell();
    const bridge = await loadBridge(shell);
    expect(bridge.inShell).toBe(true);
    await call(bridge);
    expect(shell.calls).toEqual([{ command, args }]);
  });

  it("passes replies through and drops them for wrappers without a result", async () => {
    const shell = fakeShell({ get_platform: "windows", dismiss_overlay: { ignored: true }, save_settings: { ignored: true } });
    const bridge = await loadBridge(shell);
    expect(await bridge.getPlatform()).toBe("windows");
    expect(await bridge.dismissOverlay(1)).toBeUndefined();
    expect(await bridge.saveSettings(settingsRecord)).toBeUndefined();
  });

  it("takes a drawn card for on screen unless the shell says the frame is not", async () => {
    for (const [answer, onScreen] of [[false, false], [true, true], [null, true]] as const) {
      const bridge = await loadBridge(fakeShell({ capture_card_drawn: answer }));
      expect(await bridge.captureCardDrawn(2, 298, 121)).toBe(onScreen);
    }
  });

  it("rejects with the command's error text unchanged", async () => {
    const text = "確認待ちのメモが見つかりません。";
    const bridge = await loadBridge(
      fakeShell({
        approve_pending_with_text: () => {
          throw text;
        },
        get_settings: () => {
          throw text;
        },
      }),
    );
    await expect(bridge.approvePendingWithText("x")).rejects.toBe(text);
    await expect(bridge.getSettings()).rejects.toBe(text);
  });

  it("sends nothing for a blank API key", async () => {
    const shell = fakeShell();
    const bridge = await loadBridge(shell);
    await bridge.saveSecret("openrouter", " \t\n ");
    expect(shell.calls).toEqual([]);
    expect(sessionStorage.length).toBe(0);
  });

  it("subscribes without a target and ends the subscription on request", async () => {
    const shell = fakeShell();
    const bridge = await loadBridge(shell);
    const seen: unknown[] = [];
    const stop = await bridge.onCaptureState((payload) => seen.push(payload));
    shell.emit("capture-state", { phase: "recording" });
    stop();
    shell.emit("capture-state", { phase: "transcribing" });
    expect(seen).toEqual([{ phase: "recording" }]);
  });

  it.each([
    ["onCaptureState", "capture-state"],
    ["onAudioLevel", "audio-level"],
    ["onSettingsUpdated", "settings-updated"],
    ["onDragTokenState", "drag-token-state"],
    ["onDownloadProgress", "download-progress"],
    ["onUpdateStatus", "update-status"],
    ["onUpdateProgress", "update-progress"],
  ] as const)("%s listens to %s", async (wrapper, event) => {
    const shell = fakeShell();
    const bridge = await loadBridge(shell);
    const seen: unknown[] = [];
    await (bridge[wrapper] as (cb: (p: unknown) => void) => Promise<() => void>)((p) => seen.push(p));
    shell.emit(event, 42);
    expect(seen).toEqual([42]);
  });

  it("calls the window's own operations with its label", async () => {
    const shell = fakeShell({ "plugin:window|is_maximized": true });
    const bridge = await loadBridge(shell);
    await bridge.minimizeWindow();
    expect(await bridge.isWindowMaximized()).toBe(true);
    await bridge.closeWindow();
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      ["plugin:window|minimize", { label: "settings" }],
      ["plugin:window|is_maximized", { label: "settings" }],
      ["plugin:window|close", { label: "settings" }],
    ]);
  });

  it("reads the marker once, when the script loads", async () => {
    const bridge = await loadBridge();
    window.orvaneNative = fakeShell();
    expect(bridge.inShell).toBe(false);
    expect(await bridge.dragTokenSupported()).toBe(false);
  });
});

describe("browser preview", () => {
  let bridge: Bridge;
  beforeEach(async () => {
    bridge = await loadBridge();
  });

  it("answers with canned data", async () => {
    expect(bridge.inShell).toBe(false);
    expect(await bridge.listAudioDevices()).toEqual(["システム既定のマイク"]);
    expect(await bridge.whisperBackendStatus()).toEqual({ downloaded: false, bundled: false, sizeBytes: 0 });
    expect(await bridge.deleteWhisperBackend()).toEqual({ downloaded: false, bundled: false, sizeBytes: 0 });
    expect(await bridge.pickObsidianFolder()).toBe("C:\\Users\\you\\Documents\\Obsidian\\Daily");
    expect(await bridge.getSoundEffectsLibrary()).toEqual({
      folder: "C:\\Users\\you\\AppData\\Roaming\\app.orvane.desktop\\sounds",
      files: [],
    });
    expect(await bridge.getUpdateStatus()).toEqual({ state: "none", version: null, notes: null, progress: null, error: null });
    expect(await bridge.startPendingPasteDrag("violet", "")).toBe("cancelled");
    expect(await bridge.dragTokenSupported()).toBe(false);
    expect(await bridge.getHistory()).toEqual([]);
    for (const call of [bridge.rejectPending, bridge.clearHistory, bridge.installUpdate]) {
      expect(await call()).toBeUndefined();
    }
    for (const call of [bridge.dismissOverlay, bridge.captureCardReady]) {
      expect(await call(1)).toBeUndefined();
    }
    expect(await bridge.captureCardDrawn(1, 298, 121)).toBe(true);
    expect(await bridge.isWindowMaximized()).toBe(false);
  });

  it("serves the catalogue, none downloaded, and refuses unknown ids", async () => {
    const models = await bridge.listWhisperModels();
    expect(models).toHaveLength(34);
    expect(models[1]).toEqual({ id: "tiny-q5_1", label: "Tiny · Q5_1", fileName: "ggml-tiny-q5_1.bin", size: "31 MiB", downloaded: false });
    expect(models.every((m) => !m.downloaded)).toBe(true);
    expect(await bridge.downloadWhisperModel("large-v3-turbo")).toMatchObject({ id: "large-v3-turbo", downloaded: true });
    expect(await bridge.deleteWhisperModel("large-v3-turbo")).toMatchObject({ id: "large-v3-turbo", downloaded: false });
    await expect(bridge.downloadWhisperModel("huge")).rejects.toBe("モデルが見つかりません。");
    await expect(bridge.deleteWhisperModel("")).rejects.toBe("モデルが見つかりません。");
    // fresh copies every time
    models[0].downloaded = true;
    expect((await bridge.listWhisperModels())[0].downloaded).toBe(false);
  });

  it("keeps only a presence marker for API keys, never the key", async () => {
    await bridge.saveSecret("openrouter", "  sk-secret-value ");
    await bridge.saveSecret("soniox", "   ");
    expect(await bridge.getSecretStatus()).toEqual({ openrouter: true, compatible: false, soniox: false });
    const stored = [sessionStorage, localStorage].flatMap((s) =>
      Array.from({ length: s.length }, (_, i) => `${s.key(i)}=${s.getItem(s.key(i)!)}`),
    );
    expect(stored.join("\n")).not.toContain("sk-secret-value");
    expect(sessionStorage.getItem("secret-soniox")).toBeNull();
  });

  it("treats an empty marker as absent", async () => {
    sessionStorage.setItem("secret-compatible", "");
    expect((await bridge.getSecretStatus()).compatible).toBe(false);
  });

  it("stores saved settings under orvane-settings and reads them back", async () => {
    const settings = await bridge.getSettings();
    settings.accentColor = "green";
    await bridge.saveSettings(settings);
    expect(JSON.parse(localStorage.getItem("orvane-settings")!).accentColor).toBe("green");
    expect((await bridge.getSettings()).accentColor).toBe("green");
  });

  it("never delivers events and unsubscribes harmlessly", async () => {
    const stop = await bridge.onCaptureState(() => {
      throw new Error("must not run");
    });
    expect(() => stop()).not.toThrow();
    const stopResize = await bridge.onWindowResized(() => {});
    stopResize();
  });
});

describe("preview platform", () => {
  const original = Object.getOwnPropertyDescriptor(Navigator.prototype, "platform");
  afterEach(() => {
    if (original) Object.defineProperty(Navigator.prototype, "platform", original);
  });

  it.each([
    ["MacIntel", "macos", "Command+Shift+M", "Command+Shift+P"],
    ["Win32", "windows", "Control+Shift+M", "Control+Super"],
    ["Linux x86_64", "linux", "Control+Shift+M", "Control+Super"],
    ["DARWIN-MAC", "macos", "Command+Shift+M", "Command+Shift+P"],
    ["iPhone", "unknown", "Control+Shift+M", "Control+Super"],
    ["", "unknown", "Control+Shift+M", "Control+Super"],
  ])("%s gives %s", async (platform, expected, shortcut, pasteShortcut) => {
    Object.defineProperty(Navigator.prototype, "platform", { configurable: true, get: () => platform });
    const bridge = await loadBridge();
    expect(await bridge.getPlatform()).toBe(expected);
    const settings = await bridge.getSettings();
    expect([settings.shortcut, settings.pasteShortcut]).toEqual([shortcut, pasteShortcut]);
  });
});
