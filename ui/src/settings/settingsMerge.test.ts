import { describe, expect, it } from "vitest";
import { nativeDefaultSettings } from "../constants";
import { mergeOutsideChange } from "./settingsMerge";

const base = () => nativeDefaultSettings();

describe("a record announced by the native side", () => {
  it("brings in the tray's mode choice and keeps the user's unsent edits", () => {
    const sent = base();
    const latest = { ...sent, autostart: true }; // edited, not yet saved
    const incoming = { ...sent, defaultProofreadingMode: "mode-2", proofreadingPrompt: "翻訳" };
    const merged = mergeOutsideChange(latest, sent, sent, incoming)!;
    expect(merged.defaultProofreadingMode).toBe("mode-2");
    expect(merged.proofreadingPrompt).toBe("翻訳");
    expect(merged.autostart).toBe(true);
  });

  it("a key the user edited since the last save stays the user's", () => {
    const sent = base();
    const latest = { ...sent, proofreadingPrompt: "自分で変えた" };
    const incoming = { ...sent, proofreadingPrompt: "トレイ" };
    expect(mergeOutsideChange(latest, sent, sent, incoming)).toBeNull();
  });

  it("keys the window changed in a save still on its way are not taken back", () => {
    const old = base();
    const sent = { ...old, microphoneDevice: "USB" };
    const incoming = { ...old, defaultProofreadingMode: "mode-2" }; // native had not seen the save yet
    const merged = mergeOutsideChange(sent, sent, old, incoming)!;
    expect(merged.microphoneDevice).toBe("USB");
    expect(merged.defaultProofreadingMode).toBe("mode-2");
  });

  it("nothing new gives null", () => {
    const s = base();
    expect(mergeOutsideChange(s, s, s, structuredClone(s))).toBeNull();
  });
});
