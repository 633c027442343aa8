import { describe, expect, it } from "vitest";
import { isBlank, trimWhiteSpace } from "./text";

describe("Unicode white space", () => {
  it.each([
    ["", true],
    [" \t\n\r\v\f", true],
    ["\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000", true],
    ["\ufeff", false],
    ["\u200b", false],
    [" a ", false],
  ])("%j blank: %s", (text, blank) => {
    expect(isBlank(text)).toBe(blank);
  });

  it.each([
    ["  key \n", "key"],
    ["\u3000キー\u00a0", "キー"],
    ["\ufeffkey", "\ufeffkey"],
    ["a b", "a b"],
    ["   ", ""],
  ])("trims %j to %j", (text, trimmed) => {
    expect(trimWhiteSpace(text)).toBe(trimmed);
  });
});
