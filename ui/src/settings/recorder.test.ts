import { describe, expect, it } from "vitest";
import {
  NEED_MODIFIER,
  NEED_NORMAL_KEY,
  RECORDING_START,
  TOO_MANY_KEYS,
  modifierOnlyRefusal,
  recorderKeyDown,
  recorderKeyUp,
  type RecorderState,
} from "./recorder";

type Step = `+${string}` | `-${string}`;

/** Plays a key sequence ("+Code" press, "-Code" release) from the start of a recording. */
function play(steps: Step[], platform = "windows") {
  let state: RecorderState = RECORDING_START;
  const commits: string[] = [];
  for (const step of steps) {
    const code = step.slice(1);
    const result = step[0] === "+" ? recorderKeyDown(state, code, platform) : recorderKeyUp(state, code, platform);
    state = result.state;
    if (result.commit !== undefined) commits.push(result.commit);
  }
  return { state, commits };
}

describe("recording a shortcut from physical key codes", () => {
  it.each<[string, Step[], string[], Partial<RecorderState>]>([
    ["Control, Shift, M", ["+ControlLeft", "+ShiftLeft", "+KeyM"], ["Control+Shift+M"], { recording: false, message: "" }],
    ["Alt+F5", ["+AltLeft", "+F5"], ["Alt+F5"], { recording: false }],
    ["Control+Numpad1", ["+ControlRight", "+Numpad1"], ["Control+Numpad1"], { recording: false }],
    ["Control and the Windows key, released", ["+ControlLeft", "+MetaLeft", "-MetaLeft", "-ControlLeft"], ["Control+Super"], { recording: false }],
    ["the Windows key first, then Control", ["+MetaLeft", "+ControlLeft", "-ControlLeft", "-MetaLeft"], ["Control+Super"], { recording: false }],
    ["Control alone", ["+ControlLeft", "-ControlLeft"], [], { recording: true, shown: ["Control"], held: [] }],
    ["both Control keys give one Control", ["+ControlLeft", "+ControlRight"], [], { shown: ["Control"], held: ["ControlLeft", "ControlRight"] }],
    ["both Control keys released record nothing", ["+ControlLeft", "+ControlRight", "-ControlRight", "-ControlLeft"], [], { recording: true, shown: ["Control"] }],
    ["both Control keys with M", ["+ControlLeft", "+ControlRight", "+KeyM"], ["Control+M"], { recording: false }],
    ["M alone", ["+KeyM"], [], { recording: true, message: NEED_MODIFIER }],
    ["an empty code", ["+ControlLeft", "+"], [], { recording: true, message: NEED_NORMAL_KEY }],
    [
      "four modifiers and M",
      ["+ControlLeft", "+ShiftLeft", "+AltLeft", "+MetaLeft", "+KeyM"],
      [],
      { recording: true, message: TOO_MANY_KEYS, shown: [] },
    ],
    ["Escape keeps the old value", ["+ControlLeft", "+Escape"], [], { recording: false, shown: [], held: [], message: "" }],
    [
      "Control, Shift, Alt released one by one are refused as modifier-only",
      ["+ControlLeft", "+ShiftLeft", "+AltLeft", "-AltLeft", "-ShiftLeft", "-ControlLeft"],
      [],
      { recording: true, message: modifierOnlyRefusal("windows"), shown: ["Control", "Shift", "Alt"] },
    ],
    ["Control+Shift released is refused", ["+ControlLeft", "+ShiftLeft", "-ShiftLeft", "-ControlLeft"], [], { recording: true }],
    ["a key release that is not a modifier is ignored", ["+ControlLeft", "-KeyM"], [], { recording: true, held: ["ControlLeft"] }],
    ["the message stays while modifiers are pressed, and a commit clears it", ["+KeyM", "+ControlLeft", "+KeyK"], ["Control+K"], { message: "" }],
  ])("%s", (_name, steps, commits, expected) => {
    const result = play(steps);
    expect(result.commits).toEqual(commits);
    expect(result.state).toMatchObject(expected);
  });

  it("the Windows key is Command on macOS, and modifier-only chords there are refused", () => {
    expect(play(["+MetaLeft", "+KeyK"], "macos").commits).toEqual(["Command+K"]);
    const chord = play(["+ControlLeft", "+MetaLeft", "-MetaLeft", "-ControlLeft"], "macos");
    expect(chord.commits).toEqual([]);
    expect(chord.state.message).toBe(modifierOnlyRefusal("macos"));
  });

  it("keys outside a recording change nothing", () => {
    const idle = { ...RECORDING_START, recording: false };
    expect(recorderKeyDown(idle, "KeyM", "windows")).toEqual({ state: idle });
    expect(recorderKeyUp(idle, "ControlLeft", "windows")).toEqual({ state: idle });
  });
});
