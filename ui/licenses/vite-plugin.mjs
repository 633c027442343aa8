// Two modules of the front end's build: "virtual:license-entries" (the rows of
// the about section) and "virtual:license-notices" (the full texts, loaded
// only when the licence dialog opens). The native build names the programs to
// read in ORVANE_LICENSE_PROGRAMS (its own, linked) and ORVANE_LICENSE_SHIPPED
// (laid out beside it), ":"-separated; without them (a build of the front end
// alone) ORVANE_BIN stands for the program, else the list has no libraries.
// ORVANE_LICENSE_REPORT names a file that receives the list's entries, for
// the build's own check of the list against what it lays out.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { generateLicenses, tablePath } from "./generate.mjs";

const ENTRIES = "virtual:license-entries";
const NOTICES = "virtual:license-notices";

const paths = (value) => (value ?? "").split(":").filter(Boolean);

export function licenseList({ uiDir }) {
  let result = null;
  const generate = (ctx) => {
    if (result) return result;
    const programs = paths(process.env.ORVANE_LICENSE_PROGRAMS ?? process.env.ORVANE_BIN);
    const shipped = paths(process.env.ORVANE_LICENSE_SHIPPED);
    try {
      result = generateLicenses({ uiDir, programs, shipped });
    } catch (error) {
      ctx.error(error.message);
    }
    if (!result.native) ctx.warn("no program named (ORVANE_LICENSE_PROGRAMS): the licence list has no linked libraries");
    const report = process.env.ORVANE_LICENSE_REPORT;
    if (report) {
      mkdirSync(dirname(report), { recursive: true });
      writeFileSync(report, `${JSON.stringify({ programs, shipped, entries: result.entries }, null, 2)}\n`);
    }
    return result;
  };
  return {
    name: "orvane-license-list",
    buildStart() {
      this.addWatchFile(tablePath);
    },
    resolveId(id) {
      return id === ENTRIES || id === NOTICES ? `\0${id}` : null;
    },
    load(id) {
      if (id === `\0${ENTRIES}`) return `export default ${JSON.stringify(generate(this).entries)};`;
      if (id === `\0${NOTICES}`) return `export default ${JSON.stringify(generate(this).notices)};`;
      return null;
    },
  };
}
