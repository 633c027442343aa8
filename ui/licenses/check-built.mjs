// Checks the licence list a build put into its front end against what that
// build lays out now: the list made again from the same programs must name
// the same entries. A list made before the speech server was laid out beside
// the program, or from an older program, fails here.
// Usage: node check-built.mjs <report written by the front end's build>
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { generateLicenses } from "./generate.mjs";

const reportPath = process.argv[2];
if (!reportPath) {
  console.error("usage: node check-built.mjs <licence report>");
  process.exit(2);
}
const report = JSON.parse(readFileSync(reportPath, "utf8"));
const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const built = report.entries.map((e) => e.name);
const now = generateLicenses({ uiDir, programs: report.programs, shipped: report.shipped }).entries.map((e) => e.name);
const missing = now.filter((n) => !built.includes(n));
const extra = built.filter((n) => !now.includes(n));
if (missing.length > 0 || extra.length > 0) {
  if (missing.length > 0) console.error(`the built licence list lacks: ${missing.join(", ")}`);
  if (extra.length > 0) console.error(`the built licence list names what is no longer there: ${extra.join(", ")}`);
  process.exit(1);
}
console.log(`the built licence list names all ${built.length} entries of what the build lays out`);
