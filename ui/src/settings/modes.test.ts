import { describe, expect, it, vi } from "vitest";
import type { AppSettings, ProofreadingMode } from "../bridge";
import { DEFAULT_PROOFREADING_PROMPT, LOCAL_BASE_URL, nativeDefaultSettings } from "../constants";
import { addModeTo, makeModeDefaultIn, removeModeFrom, updateModeIn } from "./modes";

const mode = (id: string, extra: Partial<ProofreadingMode> = {}): ProofreadingMode => ({
  ...nativeDefaultSettings().proofreadingModes[0],
  id,
  name: id,
  prompt: `prompt of ${id}`,
  ...extra,
});

function settingsWith(modes: ProofreadingMode[], obsidian: string, paste: string): AppSettings {
  const s = nativeDefaultSettings();
  s.proofreadingModes = modes;
  s.defaultProofreadingMode = obsidian;
  s.pasteProofreadingMode = paste;
  s.proofreadingPrompt = modes.find((m) => m.id === obsidian)?.prompt ?? "";
  s.pasteProofreadingPrompt = modes.find((m) => m.id === paste)?.prompt ?? "";
  return s;
}

describe("updateMode", () => {
  const base = settingsWith(
    [mode("a", { useForObsidian: true, useForPaste: true }), mode("b", { useForObsidian: true }), mode("c", { useForPaste: false })],
    "a",
    "a",
  );

  it("merges the changes into one mode and mirrors the prompt of the defaults", () => {
    const next = updateModeIn(base, "a", { prompt: "新しい指示" });
    expect(next.proofreadingModes[0].prompt).toBe("新しい指示");
    expect(next.proofreadingModes[0].name).toBe("a");
    expect(next.proofreadingModes[1]).toBe(base.proofreadingModes[1]);
    expect(next.proofreadingPrompt).toBe("新しい指示");
    expect(next.pasteProofreadingPrompt).toBe("新しい指示");
    expect(base.proofreadingModes[0].prompt).toBe("prompt of a");
  });

  it("clearing the Obsidian flag of the default moves the default to the first mode that has it", () => {
    const next = updateModeIn(base, "a", { useForObsidian: false });
    expect(next.defaultProofreadingMode).toBe("b");
    expect(next.proofreadingPrompt).toBe("prompt of b");
    expect(next.pasteProofreadingMode).toBe("a");
  });

  it("with no other mode flagged the default becomes empty and the prompt stays that mode's", () => {
    const next = updateModeIn(base, "a", { useForPaste: false });
    expect(next.pasteProofreadingMode).toBe("");
    expect(next.pasteProofreadingPrompt).toBe("prompt of a");
  });

  it("an unknown id changes no mode", () => {
    const next = updateModeIn(base, "zz", { name: "x" });
    expect(next.proofreadingModes).toEqual(base.proofreadingModes);
    expect(next.defaultProofreadingMode).toBe("a");
  });
});

describe("makeModeDefault", () => {
  const base = settingsWith([mode("a", { useForPaste: true }), mode("b", { useForPaste: false, useForObsidian: false })], "a", "a");

  it("ticks the use flag, moves the default and its prompt", () => {
    const next = makeModeDefaultIn(base, "paste", "b")!;
    expect(next.pasteProofreadingMode).toBe("b");
    expect(next.pasteProofreadingPrompt).toBe("prompt of b");
    expect(next.proofreadingModes[1].useForPaste).toBe(true);
    expect(next.proofreadingModes[1].useForObsidian).toBe(false);
    expect(next.defaultProofreadingMode).toBe("a");
    const obsidian = makeModeDefaultIn(base, "obsidian", "b")!;
    expect(obsidian.defaultProofreadingMode).toBe("b");
    expect(obsidian.proofreadingModes[1].useForObsidian).toBe(true);
  });

  it("does nothing for an unknown id", () => {
    expect(makeModeDefaultIn(base, "obsidian", "zz")).toBeNull();
  });
});

describe("addMode", () => {
  it("appends a mode with the new-mode values and an id of the creation time", () => {
    const base = settingsWith([mode("a")], "a", "a");
    const { settings, id } = addModeTo(base, 1_765_000_000_123);
    expect(id).toBe("mode-1765000000123");
    expect(id).toMatch(/^mode-\d{13}$/);
    expect(settings.proofreadingModes.at(-1)).toEqual({
      id,
      name: "新しいテキスト補正",
      prompt: DEFAULT_PROOFREADING_PROMPT,
      shortcut: "",
      includeClipboard: false,
      provider: "openrouter",
      openrouterModel: "openai/gpt-5.6-luna",
      compatibleBaseUrl: LOCAL_BASE_URL,
      compatibleModel: "",
      compatibleHeaders: "{}",
      reasoningEffort: "none",
      useForPaste: false,
      useForObsidian: false,
      outputMode: "paste",
    });
    const again = addModeTo(settings, 1_765_000_000_123);
    expect(again.id).not.toBe(id);
  });
});

describe("removeMode", () => {
  it("never removes the last mode and asks nothing", () => {
    const confirm = vi.fn(() => true);
    expect(removeModeFrom(settingsWith([mode("a")], "a", "a"), "a", confirm)).toBeNull();
    expect(confirm).not.toHaveBeenCalled();
  });

  it("asks with the mode's name; a refusal keeps everything", () => {
    const confirm = vi.fn(() => false);
    expect(removeModeFrom(settingsWith([mode("a"), mode("b")], "a", "a"), "b", confirm)).toBeNull();
    expect(confirm).toHaveBeenCalledWith("「b」を削除しますか？");
  });

  it("removing a default makes the first remaining mode the default with its prompt, flags untouched", () => {
    const base = settingsWith([mode("a", { useForObsidian: true }), mode("b", { useForObsidian: false, useForPaste: false })], "a", "a");
    const next = removeModeFrom(base, "a", () => true)!;
    expect(next.proofreadingModes.map((m) => m.id)).toEqual(["b"]);
    expect(next.defaultProofreadingMode).toBe("b");
    expect(next.proofreadingPrompt).toBe("prompt of b");
    expect(next.pasteProofreadingMode).toBe("b");
    expect(next.pasteProofreadingPrompt).toBe("prompt of b");
    expect(next.proofreadingModes[0].useForObsidian).toBe(false);
  });

  it("an unknown id does nothing and asks nothing", () => {
    const confirm = vi.fn(() => true);
    expect(removeModeFrom(settingsWith([mode("a"), mode("b")], "a", "a"), "zz", confirm)).toBeNull();
    expect(confirm).not.toHaveBeenCalled();
  });
});
