import { describe, expect, it } from "vitest";
import { BUILTIN_PROOFREADING_MODE, DEFAULT_PROOFREADING_PROMPT, LEGACY_PROOFREADING_PROMPT, nativeDefaultSettings } from "../constants";
import { buildBrowserDefaultSettings, migrateStoredSettings, readPreviewSettings } from "./preview";

const DEFAULT = DEFAULT_PROOFREADING_PROMPT;
const LEGACY = LEGACY_PROOFREADING_PROMPT;
const defaults = () => buildBrowserDefaultSettings("Win32");

function stored(record: Record<string, unknown>): string {
  return JSON.stringify(record);
}

describe("browser default settings", () => {
  it("hold the native defaults key for key, in declared order", () => {
    const native = nativeDefaultSettings();
    expect(Object.keys(defaults())).toEqual(Object.keys(native));
    expect(defaults()).toEqual(native);
    expect(defaults().proofreadingModes).not.toBe(defaults().proofreadingModes);
  });
});

describe("reading preview settings", () => {
  it("returns the defaults when nothing is stored", () => {
    expect(readPreviewSettings(localStorage)).toEqual(buildBrowserDefaultSettings(navigator.platform));
    expect(localStorage.getItem("orvane-settings")).toBeNull();
  });

  it.each([
    ["missing", null],
    ["empty", ""],
  ])("takes the earlier product's text when ours is %s, and copies it", (_label, ours) => {
    if (ours !== null) localStorage.setItem("orvane-settings", ours);
    const earlier = stored({ accentColor: "rose", obsidianFolder: "/notes" });
    localStorage.setItem("tarnwick-settings", earlier);
    const settings = readPreviewSettings(localStorage);
    expect(settings.accentColor).toBe("rose");
    expect(settings.obsidianFolder).toBe("/notes");
    expect(localStorage.getItem("orvane-settings")).toBe(earlier);
    expect(localStorage.getItem("tarnwick-settings")).toBe(earlier);
  });

  it("prefers our own text over the earlier one", () => {
    localStorage.setItem("orvane-settings", stored({ accentColor: "green" }));
    localStorage.setItem("tarnwick-settings", stored({ accentColor: "rose" }));
    expect(readPreviewSettings(localStorage).accentColor).toBe("green");
  });

  it("fails with the parser's text and leaves the stored text alone", () => {
    localStorage.setItem("orvane-settings", "{not json");
    let thrown: unknown;
    try {
      readPreviewSettings(localStorage);
    } catch (error) {
      thrown = error;
    }
    expect(typeof thrown).toBe("string");
    expect(thrown).not.toBe("");
    expect(localStorage.getItem("orvane-settings")).toBe("{not json");
  });
});

describe("migrating a stored record", () => {
  it("keeps unknown keys and fills missing ones from the defaults", () => {
    const result = migrateStoredSettings(stored({ somethingNew: 5, accentColor: "orange" }), defaults()) as unknown as Record<string, unknown>;
    expect(result.somethingNew).toBe(5);
    expect(result.accentColor).toBe("orange");
    expect(result.historyEnabled).toBe(true);
  });

  it("replaces the earlier default prompt by the current one", () => {
    const result = migrateStoredSettings(stored({ proofreadingPrompt: LEGACY, pasteProofreadingPrompt: LEGACY }), defaults());
    expect(result.proofreadingPrompt).toBe(DEFAULT);
    expect(result.pasteProofreadingPrompt).toBe(DEFAULT);
    expect(result.proofreadingModes).toHaveLength(1);
  });

  it.each([
    ["missing", undefined],
    ["empty", []],
  ])("gives the built-in mode when the list is %s", (_label, modes) => {
    const result = migrateStoredSettings(stored({ proofreadingModes: modes }), defaults());
    expect(result.proofreadingModes).toEqual([BUILTIN_PROOFREADING_MODE]);
  });

  it("rebuilds modes from the built-in one and the record's correction fields", () => {
    const result = migrateStoredSettings(
      stored({
        proofreadingProvider: "openai-compatible",
        openrouterProofreadingModel: "m/main",
        compatibleBaseUrl: "http://127.0.0.1:9/v1",
        compatibleModel: "local",
        compatibleHeaders: '{"a":"b"}',
        proofreadingReasoningEffort: "high",
        proofreadingModes: [
          { id: "x", name: "X", prompt: "p", provider: null, useForPaste: null },
          { id: "y", name: "Y", prompt: "q", provider: "openrouter", reasoningEffort: "low", outputMode: "display", extra: 1 },
        ],
      }),
      defaults(),
    );
    expect(result.proofreadingModes[0]).toEqual({
      ...BUILTIN_PROOFREADING_MODE,
      id: "x",
      name: "X",
      prompt: "p",
      provider: "openai-compatible",
      openrouterModel: "m/main",
      compatibleBaseUrl: "http://127.0.0.1:9/v1",
      compatibleModel: "local",
      compatibleHeaders: '{"a":"b"}',
      reasoningEffort: "high",
      useForPaste: false,
      useForObsidian: false,
      outputMode: "paste",
    });
    expect(result.proofreadingModes[1]).toMatchObject({ id: "y", provider: "openrouter", reasoningEffort: "low", outputMode: "display", extra: 1 });
    // ids not in the list fall back to the first mode
    expect(result.defaultProofreadingMode).toBe("x");
    expect(result.pasteProofreadingMode).toBe("x");
  });

  const single = [{ id: "ondavio", prompt: DEFAULT }];
  // P, Q → first mode's name and prompt, legacy-paste prompt (or none), paste mode
  it.each([
    ["P and Q custom and different", "main P", "paste Q", "既存のテキスト補正", "main P", "paste Q"],
    ["Q the earlier prompt", "main P", LEGACY, "既存のテキスト補正", "main P", DEFAULT],
    ["P default, Q custom", DEFAULT, "paste Q", "Ondavio標準", DEFAULT, "paste Q"],
    ["both earlier", LEGACY, LEGACY, "Ondavio標準", DEFAULT, null],
    ["both default", DEFAULT, DEFAULT, "Ondavio標準", DEFAULT, null],
    ["P earlier, Q default", LEGACY, DEFAULT, "Ondavio標準", DEFAULT, null],
    ["P and Q the same custom text", "same", "same", "既存のテキスト補正", "same", null],
  ])("carries custom prompts into modes: %s", (_label, p, q, name, prompt, pastePrompt) => {
    const result = migrateStoredSettings(
      stored({ proofreadingPrompt: p, pasteProofreadingPrompt: q, proofreadingModes: single, pasteProofreadingMode: "ondavio" }),
      defaults(),
    );
    expect(result.proofreadingModes[0]).toMatchObject({ id: "ondavio", name, prompt });
    if (pastePrompt === null) {
      expect(result.proofreadingModes).toHaveLength(1);
      expect(result.pasteProofreadingMode).toBe("ondavio");
    } else {
      expect(result.proofreadingModes).toHaveLength(2);
      expect(result.proofreadingModes[1]).toMatchObject({ id: "legacy-paste", name: "貼り付け用（既存）", prompt: pastePrompt });
      expect(result.pasteProofreadingMode).toBe("legacy-paste");
    }
  });

  it("leaves several modes alone", () => {
    const result = migrateStoredSettings(
      stored({ proofreadingPrompt: "P", proofreadingModes: [{ id: "ondavio" }, { id: "two" }], defaultProofreadingMode: "two" }),
      defaults(),
    );
    expect(result.proofreadingModes.map((m) => m.id)).toEqual(["ondavio", "two"]);
    expect(result.proofreadingModes[0].name).toBe("Ondavio標準");
    expect(result.defaultProofreadingMode).toBe("two");
  });

  it("turns an empty default mode id into the first mode's id", () => {
    const result = migrateStoredSettings(stored({ defaultProofreadingMode: "" }), defaults());
    expect(result.defaultProofreadingMode).toBe("ondavio");
  });
});
