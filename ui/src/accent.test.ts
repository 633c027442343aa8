import { describe, expect, it } from "vitest";
import { accentStyle } from "./accent";

describe("accentStyle", () => {
  it.each(["#7C3AED", "#7c3aed", "#7c3AeD"])("accepts %s and lower-cases it", (value) => {
    expect(accentStyle(value)).toEqual({
      "--color-accent": "#7c3aed",
      "--color-accent-strong": "color-mix(in srgb, #7c3aed 72%, #111827)",
      "--color-accent-soft": "color-mix(in srgb, #7c3aed 10%, #ffffff)",
      "--color-accent-ring": "color-mix(in srgb, #7c3aed 42%, transparent)",
      "--color-focus": "color-mix(in srgb, #7c3aed 84%, #111827)",
    });
  });

  it.each([" #7c3aed", "#7c3aed ", "#7c3aed0", "7c3aed", "#7c3", "#7c3aeg", "", "#７c3aed", "#7c3aed\n"])(
    "gives nothing for %j",
    (value) => {
      expect(accentStyle(value)).toEqual({});
    },
  );

  it.each([null, undefined])("gives nothing for %s", (value) => {
    expect(accentStyle(value)).toEqual({});
  });
});
