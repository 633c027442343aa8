// The settings window inside the real program: on a private X server with
// private data folders, the window shows the stored settings and a click on
// one of its controls reaches settings.json. Runs only when ORVANE_BIN names
// a built program (e.g. build/<name>/orvane) and xvfb-run and xdotool exist.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { defaultSettings } from "./settings-support.mjs";

const bin = process.env.ORVANE_BIN;
const tools = ["/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/xwininfo"].every((t) => existsSync(t));
const skip = !bin || !existsSync(bin) || !tools ? "set ORVANE_BIN to a built program (needs xvfb-run, xdotool)" : false;

// Inside the X session: start the program, show the settings window with a
// second launch, then click the navigation's "Obsidian" and the "トグル"
// option of its recording mode (positions of the 980 × 760 layout).
const SESSION = String.raw`
set -u
"$ORVANE_BIN" >"$WORK/first.log" 2>&1 &
first=$!
sleep 8
"$ORVANE_BIN" >"$WORK/second.log" 2>&1
sleep 6
for w in $(xdotool search --name '^Orvane$'); do
  info=$(xwininfo -id "$w")
  echo "$info" | grep -q IsViewable || continue
  echo "$info" | grep -q -- '-geometry 980x760' || continue
  x=$(echo "$info" | awk '/Absolute upper-left X/{print $4}')
  y=$(echo "$info" | awk '/Absolute upper-left Y/{print $4}')
  echo "settings window at $x,$y"
  xdotool mousemove $((x + 84)) $((y + 229)) click 1
  sleep 1.5
  xdotool mousemove $((x + 890)) $((y + 259)) click 1
done
sleep 2
kill "$first"; sleep 1; kill -9 "$first" 2>/dev/null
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
      const env = {
        ...process.env,
        ORVANE_BIN: bin,
        WORK: work,
        HOME: work,
        XDG_DATA_HOME: data,
        XDG_CACHE_HOME: join(work, "cache"),
        XDG_CONFIG_HOME: join(work, "config"),
        XDG_RUNTIME_DIR: join(work, "run"),
      };
      const out = execFileSync("xvfb-run", ["-a", "-s", "-screen 0 1280x900x24", "bash", "-c", SESSION], { env, encoding: "utf8", timeout: 90000 });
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
