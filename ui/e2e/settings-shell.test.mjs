// The settings window inside the real program: on a private X server with
// private data folders, the window shows the stored settings and a click on
// one of its controls reaches settings.json. Runs only when ORVANE_BIN names
// a built program (e.g. build/<name>/orvane) and xvfb-run and xdotool exist.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { defaultSettings } from "./settings-support.mjs";

const bin = process.env.ORVANE_BIN;
const have = (tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status === 0;
const tools = ["xvfb-run", "xdotool", "xwininfo", "xwd"].every(have);
const skip = !bin || !existsSync(bin) || !tools ? "set ORVANE_BIN to a built program (needs xvfb-run, xdotool, xwd)" : false;

// Inside the X session: start the program, show the settings window with a
// second launch, then click the navigation's "Obsidian" and the "トグル"
// option of its recording mode (positions of the 980 × 760 layout). Each
// step waits for what the one before brought about: the windows, the
// settings window on screen, its page drawn (one navigation item marked,
// the others not), the Obsidian item marked with the stored mode shown, the
// file saved. A wait gives up only after two minutes, for a program that
// never gets there.
const SESSION = String.raw`
set -u
"$ORVANE_BIN" >"$WORK/first.log" 2>&1 &
first=$!
wait_for() {
  local i
  for i in $(seq 1200); do "$@" && return 0; sleep 0.1; done
  echo "never: $*"
  return 1
}
windows_made() { [ "$(xdotool search --pid "$first" --name '^Orvane$' 2>/dev/null | wc -l)" -ge 3 ]; }
settings_window() {
  local w info
  for w in $(xdotool search --pid "$first" --name '^Orvane$' 2>/dev/null); do
    info=$(xwininfo -id "$w")
    echo "$info" | grep -q IsViewable || continue
    echo "$info" | grep -q -- '-geometry 980x760' || continue
    echo "$w"
    return 0
  done
  return 1
}
# The colour of one point of the settings window, as #RRGGBB.
pixel() { xwd -id "$win" -silent | "$NODE" "$XWD_PIXEL" "$1" "$2"; }
# Inside the navigation's "一般" and "Obsidian" items, right of their
# names, and the window's ground between the two panels.
general() { pixel 170 71; }
obsidian() { pixel 170 229; }
ground() { pixel 200 400; }
drawn() {
  local g o b
  g=$(general) o=$(obsidian) b=$(ground)
  [ -n "$g" ] && [ "$g" != "$o" ] && [ "$g" != "$b" ] && [ "$o" != "$b" ]
}
obsidian_marked() { [ "$(obsidian)" = "$marked" ] && [ "$(general)" != "$marked" ]; }
# The Obsidian section shows the stored recording mode: its "長押し" segment
# chosen and "トグル" not, as "なし" is and "あり" is not in the time row below.
stored_mode_shown() {
  local chosen other
  chosen=$(pixel 750 517) other=$(pixel 925 517)
  [ "$chosen" != "$other" ] && [ "$(pixel 750 259)" = "$chosen" ] && [ "$(pixel 925 259)" = "$other" ]
}
saved() { grep -q '"inputMode": *"toggle"' "$SETTINGS_FILE"; }
ended() { [ ! -e "/proc/$first" ] || [ "$(awk '{print $3}' "/proc/$first/stat" 2>/dev/null)" = Z ]; }

wait_for windows_made || exit 1
"$ORVANE_BIN" >"$WORK/second.log" 2>&1
wait_for settings_window >/dev/null || exit 1
win=$(settings_window)
wait_for drawn || exit 1
marked=$(general)
info=$(xwininfo -id "$win")
x=$(echo "$info" | awk '/Absolute upper-left X/{print $4}')
y=$(echo "$info" | awk '/Absolute upper-left Y/{print $4}')
echo "settings window at $x,$y"
# Clicked, and the pointer moved off the navigation so no hover tints the item.
xdotool mousemove $((x + 84)) $((y + 229)) click 1 mousemove $((x + 600)) $((y + 740))
wait_for obsidian_marked || exit 1
wait_for stored_mode_shown || exit 1
xdotool mousemove $((x + 890)) $((y + 259)) click 1
wait_for saved
kill "$first"
wait_for ended || kill -9 "$first" 2>/dev/null
wait "$first"
true
`;

describe("settings window inside the real shell", { skip }, () => {
  it("loads the stored settings and saves a change to settings.json", () => {
    const work = mkdtempSync(join(tmpdir(), "orvane-settings-shell-"));
    try {
      const data = join(work, "data");
      const folder = join(data, "app.orvane.desktop");
      mkdirSync(folder, { recursive: true });
      mkdirSync(join(work, "run"), { mode: 0o700 });
      const stored = { ...defaultSettings(), inputMode: "hold", historyEnabled: false, obsidianFolder: "/tmp/vault-of-the-test" };
      writeFileSync(join(folder, "settings.json"), JSON.stringify(stored, null, 2));
      // Nor the user's session bus or sound server.
      const own = Object.entries(process.env).filter(([k]) => !/^(DBUS_SESSION_BUS_ADDRESS|AT_SPI_BUS_ADDRESS|PULSE_.*)$/.test(k));
      const env = {
        ...Object.fromEntries(own),
        ORVANE_BIN: bin,
        NODE: process.execPath,
        XWD_PIXEL: join(import.meta.dirname, "xwd-pixel.mjs"),
        WORK: work,
        SETTINGS_FILE: join(folder, "settings.json"),
        // Drawn without GL, so the window's own pixels hold the page.
        WEBKIT_DISABLE_COMPOSITING_MODE: "1",
        HOME: work,
        XDG_DATA_HOME: data,
        XDG_CACHE_HOME: join(work, "cache"),
        XDG_CONFIG_HOME: join(work, "config"),
        XDG_RUNTIME_DIR: join(work, "run"),
      };
      let out;
      try {
        out = execFileSync("xvfb-run", ["-a", "-s", "-screen 0 1280x900x24", "bash", "-c", SESSION], { env, encoding: "utf8", timeout: 600000 });
      } catch (error) {
        const log = existsSync(join(work, "first.log")) ? readFileSync(join(work, "first.log"), "utf8") : "";
        assert.fail(`the session failed: ${error.stdout ?? ""}${error.stderr ?? ""}\n${log}`);
      }
      assert.match(out, /settings window at/);
      const saved = JSON.parse(readFileSync(join(folder, "settings.json"), "utf8"));
      assert.equal(saved.inputMode, "toggle", "the click reached the file");
      // Keys the window never touched keep their stored values: it saved what it loaded.
      assert.equal(saved.historyEnabled, false);
      assert.equal(saved.obsidianFolder, "/tmp/vault-of-the-test");
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  });
});
