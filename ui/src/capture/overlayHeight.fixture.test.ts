import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { overlayHeightForText } from "./overlayHeight";

// The table the native tests read too: one rule, two implementations.
const fixture = JSON.parse(readFileSync(resolve(__dirname, "../../../common/overlay_height_cases.json"), "utf8")) as {
  cases: Array<{ name: string; text: string; cardHeight: number }>;
};

describe("overlay height shared with the native side", () => {
  it("has cases", () => {
    expect(fixture.cases.length).toBeGreaterThan(0);
  });

  it.each(fixture.cases.map((c) => [c.name, c.text, c.cardHeight] as const))("%s", (_name, text, height) => {
    expect(overlayHeightForText(text)).toBe(height);
  });
});
