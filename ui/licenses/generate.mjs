// The licence list from what the build really ships: the shared libraries its
// programs link (readelf -d, resolved through ldd) or open when first called, the C++ namespaces of the
// code compiled into them (nm: header-only libraries leave no NEEDED entry),
// the npm packages the front end bundles and the programs shipped beside it,
// each matched against the table in notices.json. Notices are copied from the
// installed files: the Debian package's copyright file for a library, the npm
// package's own licence file. Anything shipped without an entry is an error.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, realpathSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const tablePath = join(here, "notices.json");

function run(command, args) {
  return execFileSync(command, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

/** The files this machine's library cache names for each soname. */
function libraryCache() {
  for (const ldconfig of ["ldconfig", "/sbin/ldconfig", "/usr/sbin/ldconfig"]) {
    try {
      const found = new Map();
      for (const m of run(ldconfig, ["-p"]).matchAll(/^\s*(\S+) \([^)]*\) => (\/\S+)$/gm)) found.set(m[1], [...(found.get(m[1]) ?? []), m[2]]);
      return found;
    } catch {
      // not at this path
    }
  }
  return new Map();
}

/** The sonames a program names as NEEDED, with the files the loader picks,
 *  and those it opens when first called (the ".orvane.on_demand" section
 *  of our own programs), with the files the library cache names. */
export function linkedLibraries(program) {
  const needed = [...run("readelf", ["-d", "--wide", program]).matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
  const resolved = new Map();
  for (const line of run("ldd", [program]).split("\n")) {
    const m = line.match(/^\s*(\S+) => (\/\S+)/);
    if (m) resolved.set(m[1], m[2]);
  }
  const linked = needed.map((soname) => ({ soname, path: resolved.get(soname) ?? null }));
  const onDemand = [...run("readelf", ["-p", ".orvane.on_demand", program]).matchAll(/^\s*\[\s*[0-9a-f]+\]\s+(\S+)$/gm)].map((m) => m[1]);
  if (onDemand.length === 0) return linked;
  // Of the cache's files, the one beside the program's own C library (the
  // cache also lists other architectures').
  const cache = libraryCache();
  const own = dirname(resolved.get("libc.so.6") ?? "/");
  const pick = (soname) => {
    const files = cache.get(soname) ?? [];
    return files.find((f) => dirname(f) === own) ?? files[0] ?? null;
  };
  return [...linked, ...onDemand.filter((s) => !needed.includes(s)).map((soname) => ({ soname, path: pick(soname) }))];
}

/** The top-level C++ namespaces that code defined in a program belongs to or
 *  instantiates (std::vector<nlohmann::json> counts for both). */
export function compiledNamespaces(program) {
  const found = new Set();
  const symbols = execFileSync("nm", ["-C", "--defined-only", program], { encoding: "utf8", maxBuffer: 1 << 30, stdio: ["ignore", "pipe", "pipe"] });
  for (const m of symbols.matchAll(/(?<![\w:])([A-Za-z_]\w*)::/g)) found.add(m[1]);
  // "f() const::{lambda()#1}" names a function's lambda, not a namespace.
  found.delete("const");
  found.delete("volatile");
  return found;
}

function spellings(path) {
  const candidates = new Set([path]);
  try {
    candidates.add(realpathSync(path));
  } catch {
    // a dangling path still has its own name
  }
  for (const p of [...candidates]) {
    if (p.startsWith("/usr/lib/")) candidates.add(p.slice(4));
    else if (p.startsWith("/lib/")) candidates.add("/usr" + p);
  }
  return [...candidates];
}

/** The Debian packages that installed files (usr-merged paths tried both
 *  ways), asked of dpkg in one call: path -> package, or absent. */
export function debianPackages(paths) {
  const asked = new Map(paths.map((p) => [p, spellings(p)]));
  const all = [...new Set([...asked.values()].flat())];
  let out = "";
  try {
    out = run("dpkg", ["-S", ...all]);
  } catch (error) {
    out = error.stdout ?? "";  // some spellings are unknown to dpkg: expected
  }
  const owner = new Map();
  for (const line of out.split("\n")) {
    const m = line.match(/^([^:,\s]+)(?::[^:\s]+)?: (\/.+)$/);
    if (m) owner.set(m[2], m[1]);
  }
  const result = new Map();
  for (const [path, names] of asked) {
    const found = names.map((n) => owner.get(n)).find(Boolean);
    if (found) result.set(path, found);
  }
  return result;
}

function licenceFileOf(dir) {
  const file = readdirSync(dir).find((f) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f));
  return file ? readFileSync(join(dir, file), "utf8").trim() : null;
}

/** Production dependencies of the front end, transitively, as installed. */
export function bundledPackages(uiDir) {
  const seen = new Map();
  const visit = (name) => {
    if (seen.has(name)) return;
    const dir = join(uiDir, "node_modules", name);
    const manifest = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
    seen.set(name, dir);
    for (const dep of Object.keys(manifest.dependencies ?? {})) visit(dep);
  };
  const root = JSON.parse(readFileSync(join(uiDir, "package.json"), "utf8"));
  for (const dep of Object.keys(root.dependencies ?? {})) visit(dep);
  return seen;
}

const unique = (texts) => [...new Set(texts)];

/**
 * @param {{uiDir: string, programs?: string[], shipped?: string[], table?: object,
 *          packagesOf?: (paths: string[]) => Map<string, string>, copyrightOf?: (pkg: string) => string | null}} input
 *   programs: the program's own binaries; shipped: programs laid out beside it.
 * @returns {{entries: {name, url, licenseName, copyright}[], notices: Record<string, string>, native: boolean}}
 */
export function generateLicenses({ uiDir, programs = [], shipped = [], table, packagesOf = debianPackages, copyrightOf }) {
  table ??= JSON.parse(readFileSync(tablePath, "utf8"));
  copyrightOf ??= (pkg) => {
    const file = `/usr/share/doc/${pkg}/copyright`;
    return existsSync(file) ? readFileSync(file, "utf8").trim() : null;
  };
  const problems = [];
  const entries = [];
  const notices = {};
  const add = (entry, notice) => {
    entries.push({ name: entry.name, url: entry.url, licenseName: entry.licenseName, copyright: entry.copyright });
    notices[entry.name] = notice;
  };
  const mit = (entry) =>
    [`MIT License\n\n${entry.copyright}\n\n${table.mitPermission}`, entry.note ? `\n\n${entry.note}` : ""].join("");

  for (const entry of table.own) add(entry, mit(entry));

  const packages = bundledPackages(uiDir);
  for (const name of packages.keys()) {
    if (!table.npm.some((e) => e.packages.includes(name))) problems.push(`the bundled npm package ${name} has no entry`);
  }
  for (const entry of table.npm) {
    const present = entry.packages.filter((p) => packages.has(p));
    if (present.length === 0) continue;
    const texts = [];
    for (const p of present) {
      const text = licenceFileOf(packages.get(p));
      if (text === null) problems.push(`the npm package ${p} has no licence file`);
      else texts.push(text);
    }
    const body = unique(texts).join("\n\n");
    const notice = entry.preamble ? `${entry.preamble.join("\n")}\n\n${body}` : present.length > 1 ? `${body}\n\n(${present.join(", ")})` : body;
    add(entry, notice);
  }

  const shippedNames = shipped.filter((p) => existsSync(p)).map((p) => basename(p));
  for (const name of shippedNames) {
    if (!table.programs.some((e) => e.files.includes(name))) problems.push(`the shipped program ${name} has no entry`);
  }
  for (const entry of table.programs) {
    if (entry.files.some((f) => shippedNames.includes(f))) add(entry, mit(entry));
  }
  for (const entry of table.credited ?? []) add(entry, mit(entry));
  for (const entry of table.downloaded) add(entry, mit(entry));

  // Every library linked by any shipped binary, with the packages it came from.
  const binaries = [...programs, ...shipped].filter((p) => existsSync(p));
  const linked = new Map();  // soname -> {path, by}
  for (const binary of binaries) {
    for (const lib of linkedLibraries(binary)) {
      if (!linked.has(lib.soname)) linked.set(lib.soname, { path: lib.path, by: basename(binary) });
    }
  }
  // Code compiled into the program's own binaries, by namespace.
  const compiled = new Map();  // namespace -> the binary it was found in
  for (const binary of programs.filter((p) => existsSync(p))) {
    for (const ns of compiledNamespaces(binary)) if (!compiled.has(ns)) compiled.set(ns, basename(binary));
  }
  const nsPatterns = (entry) => (entry.namespaces ?? []).map((p) => new RegExp(`^${p}$`));
  const coveredNamespaces = new Set();
  for (const entry of table.own) {
    for (const ns of compiled.keys()) if (nsPatterns(entry).some((re) => re.test(ns))) coveredNamespaces.add(ns);
  }
  const headers = table.libraries.map((e) => e.header).filter(Boolean);
  const owners = packagesOf([...[...linked.values()].map((l) => l.path).filter(Boolean), ...headers]);
  const covered = new Set();
  const commonLicences = new Set();  // the full texts Debian's copyright files refer to
  for (const entry of table.libraries) {
    const patterns = entry.libraries.map((p) => new RegExp(`^${p}$`));
    const mine = [...linked.keys()].filter((s) => patterns.some((re) => re.test(s)));
    const compiledIn = [...compiled.keys()].filter((ns) => nsPatterns(entry).some((re) => re.test(ns)));
    if (mine.length === 0 && compiledIn.length === 0) continue;
    mine.forEach((s) => covered.add(s));
    compiledIn.forEach((ns) => coveredNamespaces.add(ns));
    // Linked, the notice is the library's package's; compiled in alone, the
    // package's that installed its headers.
    const sources = mine.length > 0
      ? mine.map((soname) => ({ what: soname, path: linked.get(soname).path, by: `linked by ${linked.get(soname).by}` }))
      : [{ what: compiledIn[0], path: entry.header ?? null, by: `compiled into ${compiled.get(compiledIn[0])}` }];
    const byText = new Map();  // one copy of a text that several packages share
    for (const { what: soname, path, by } of sources) {
      const pkg = path ? owners.get(path) : null;
      if (!pkg) {
        problems.push(`${soname} (${by}) was installed by no Debian package that names it`);
        continue;
      }
      const text = copyrightOf(pkg);
      if (text === null) problems.push(`${soname}: /usr/share/doc/${pkg}/copyright is missing`);
      else if (!(byText.get(text) ?? []).includes(pkg)) byText.set(text, [...(byText.get(text) ?? []), pkg]);
    }
    add(entry, [...byText].map(([text, pkgs]) => `Debian package ${pkgs.join(", ")}:\n\n${text}`).join("\n\n"));
    for (const text of byText.keys()) {
      for (const m of text.matchAll(/\/usr\/share\/common-licenses\/([A-Za-z0-9.+-]*[A-Za-z0-9+])/g)) commonLicences.add(m[1]);
    }
  }
  for (const [soname, { by }] of linked) {
    if (!covered.has(soname)) problems.push(`${soname} (linked by ${by}) has no entry`);
  }
  for (const [ns, by] of compiled) {
    if (!coveredNamespaces.has(ns)) problems.push(`the namespace ${ns} (compiled into ${by}) has no entry`);
  }
  // The licences the copyright files name by reference, each in full once.
  const common = new Map();  // file -> the names it goes by (GPL is GPL-3)
  for (const name of [...commonLicences].sort()) {
    const file = `/usr/share/common-licenses/${name}`;
    if (!existsSync(file)) continue;
    const real = realpathSync(file);
    common.set(real, [...(common.get(real) ?? []), name]);
  }
  if (common.size > 0) {
    const texts = [...common].map(([file, names]) => `${names.join(" / ")}:\n\n${readFileSync(file, "utf8").trim()}`);
    add(table.commonLicences, texts.join("\n\n"));
  }
  if (problems.length > 0) {
    throw new Error(`licence notices missing (add them to ui/licenses/notices.json):\n  ${problems.join("\n  ")}`);
  }
  return { entries, notices, native: binaries.length > 0 };
}
