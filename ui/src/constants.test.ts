import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import shared from "../../common/constants.json";
import type { SecretProvider } from "./bridge";
import {
  BUILTIN_PROOFREADING_MODE,
  DEFAULT_PROOFREADING_PROMPT,
  LEGACY_PROOFREADING_PROMPT,
  LOCAL_BASE_URL,
  WHISPER_MODEL_CATALOGUE,
  nativeDefaultSettings,
} from "./constants";

const sharedPath = resolve(__dirname, "../../common/constants.json");
const onDisk = JSON.parse(readFileSync(sharedPath, "utf8"));

describe("shared constants", () => {
  it("are the very values of the file the native side reads", () => {
    // Compare as serialised JSON so key order counts too.
    expect(JSON.stringify(shared)).toBe(JSON.stringify(onDisk));
    expect(DEFAULT_PROOFREADING_PROMPT).toBe(onDisk.defaultProofreadingPrompt);
    expect(LEGACY_PROOFREADING_PROMPT).toBe(onDisk.legacyProofreadingPrompt);
    expect(LOCAL_BASE_URL).toBe(onDisk.localBaseUrl);
    expect(JSON.stringify(BUILTIN_PROOFREADING_MODE)).toBe(JSON.stringify(onDisk.builtinProofreadingMode));
    expect(JSON.stringify(WHISPER_MODEL_CATALOGUE)).toBe(JSON.stringify(onDisk.whisperModels));
    expect(JSON.stringify(nativeDefaultSettings())).toBe(JSON.stringify(onDisk.defaultSettings));
  });

  it("hold the API keys the page's key type names, and no other", () => {
    // The compiler holds this record to SecretProvider, the test to the shared list.
    const typed: Record<SecretProvider, true> = { openrouter: true, compatible: true, soniox: true };
    expect(shared.apiKeys.map((key) => key.id).sort()).toEqual(Object.keys(typed).sort());
  });

  it("hold the prompt, catalogue and records in their expected shape", () => {
    expect(new TextEncoder().encode(DEFAULT_PROOFREADING_PROMPT).length).toBe(4000);
    expect([...DEFAULT_PROOFREADING_PROMPT].length).toBe(1434);
    expect(DEFAULT_PROOFREADING_PROMPT.split("\n")).toHaveLength(38);
    expect(DEFAULT_PROOFREADING_PROMPT).toContain("{{agentName}}");
    expect([...LEGACY_PROOFREADING_PROMPT].length).toBe(69);
    expect(WHISPER_MODEL_CATALOGUE).toHaveLength(34);
    expect(Object.keys(nativeDefaultSettings())).toHaveLength(47);
    expect(Object.keys(BUILTIN_PROOFREADING_MODE)).toHaveLength(14);
    expect(BUILTIN_PROOFREADING_MODE.prompt).toBe(DEFAULT_PROOFREADING_PROMPT);
  });
});
