import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";
import { generateLicenses, tablePath } from "./generate.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const table = () => JSON.parse(readFileSync(tablePath, "utf8"));
const scratch = mkdtempSync(join(tmpdir(), "orvane-licenses-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

// Real programs of this machine stand for what a build links.
const TRUE = "/usr/bin/true"; // libc.so.6 only
const LS = "/usr/bin/ls"; // libselinux.so.1 too, which the table does not know

// A C++ program with code in the namespaces named, as a header-only library
// leaves it: compiled in, with no library of its own to link.
function programWithCodeIn(name, namespaces) {
  const source = namespaces.map((ns) => `namespace ${ns} { int probe(int x) { return x + 1; } }`).join("\n");
  const calls = namespaces.map((ns) => `${ns}::probe(argc)`).join(" + ");
  const out = join(scratch, name);
  execFileSync("c++", ["-x", "c++", "-", "-o", out], { input: `${source}\nint main(int argc, char**) { return ${calls}; }\n` });
  return out;
}

// A C program that names SONAMES in the section where our programs list the
// libraries they open on first use, as the program does for libcurl.
function programOpeningOnDemand(name, sonames) {
  const source = sonames.map((s, i) => `__attribute__((used, section(".orvane.on_demand"))) const char lib${i}[] = "${s}";`).join("\n");
  const out = join(scratch, name);
  execFileSync("cc", ["-x", "c", "-", "-o", out], { input: `${source}\nint main(void) { return 0; }\n` });
  return out;
}

describe("licence list from what is shipped", () => {
  it("carries each linked library's Debian copyright file, and nothing it does not link", () => {
    const { entries, notices, native } = generateLicenses({ uiDir, programs: [TRUE] });
    const names = entries.map((e) => e.name);
    expect(native).toBe(true);
    expect(names[0]).toBe("Orvane");
    expect(names).toContain("GNU C Library");
    expect(names).not.toContain("GTK 3");
    expect(names).not.toContain("whisper.cpp");
    expect(notices["GNU C Library"]).toBe(`Debian package libc6:\n\n${readFileSync("/usr/share/doc/libc6/copyright", "utf8").trim()}`);
    // The licences Debian's file names by reference are there in full.
    const common = notices[names.at(-1)];
    expect(common).toContain(readFileSync("/usr/share/common-licenses/LGPL-2.1", "utf8").trim());
    expect(new Set(names).size).toBe(names.length);
  });

  it.each([
    ["a linked library", () => ({ programs: [LS] }), /libselinux\.so\.1 \(linked by ls\) has no entry/],
    ["a bundled npm package", () => ({ table: { ...table(), npm: table().npm.filter((e) => e.name !== "React") } }), /the bundled npm package react has no entry/],
    [
      "a program shipped beside",
      () => {
        const server = join(scratch, "other-server");
        copyFileSync(TRUE, server);
        return { shipped: [server] };
      },
      /the shipped program other-server has no entry/,
    ],
    ["a copyright file", () => ({ programs: [TRUE], copyrightOf: () => null }), /libc\.so\.6: \/usr\/share\/doc\/libc6\/copyright is missing/],
    [
      "a library opened on first use",
      () => ({ programs: [programOpeningOnDemand("opens", ["libcurl.so.4", "libselinux.so.1"])] }),
      /libselinux\.so\.1 \(linked by opens\) has no entry/,
    ],
    [
      "code compiled into the program",
      () => ({ programs: [programWithCodeIn("probe", ["nlohmann", "othercode"])] }),
      /the namespace othercode \(compiled into probe\) has no entry/,
    ],
  ])("fails the build when %s has no notice", (_, input, message) => {
    expect(() => generateLicenses({ uiDir, ...input() })).toThrow(message);
  });

  it("carries the notice of a library the program opens on first use, as of one it links", () => {
    const { entries, notices } = generateLicenses({ uiDir, programs: [programOpeningOnDemand("opens-curl", ["libcurl.so.4"])] });
    expect(entries.map((e) => e.name)).toContain("libcurl");
    expect(notices["libcurl"]).toMatch(/^Debian package libcurl4:\n\n/);
  });

  it("names a header-only library by the code it leaves in the program, and what is credited always", () => {
    const plain = generateLicenses({ uiDir, programs: [TRUE] }).entries.map((e) => e.name);
    expect(plain).not.toContain("nlohmann-json");
    expect(plain).toContain("Ondavio");
    const { entries, notices } = generateLicenses({ uiDir, programs: [programWithCodeIn("with-json", ["nlohmann", "orvane", "boost"])] });
    const names = entries.map((e) => e.name);
    expect(names).toEqual(expect.arrayContaining(["nlohmann-json", "Boost"]));
    expect(notices["nlohmann-json"]).toBe(`Debian package nlohmann-json3-dev:\n\n${readFileSync("/usr/share/doc/nlohmann-json3-dev/copyright", "utf8").trim()}`);
    expect(notices["Ondavio"]).toMatch(/^MIT License\n\n.+\n\nPermission is hereby granted/);
  });

  it("names whisper.cpp and ggml only when the build ships the speech server", () => {
    const server = join(scratch, "whisper-server");
    const without = generateLicenses({ uiDir, shipped: [server] }).entries.map((e) => e.name);
    expect(without).not.toContain("whisper.cpp");
    copyFileSync(TRUE, server);
    const { entries, notices } = generateLicenses({ uiDir, shipped: [server] });
    expect(entries.map((e) => e.name)).toEqual(expect.arrayContaining(["whisper.cpp", "ggml", "GNU C Library"]));
    expect(notices["whisper.cpp"]).toMatch(/^MIT License\n\nCopyright \(c\) 2023-2026 The ggml authors\n\nPermission is hereby granted/);
  });
});
