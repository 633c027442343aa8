#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the program's own sources as a
# Linux build compiles them, and over the headers of src/ they include. Any
# finding fails.
# Usage: scripts/lint.d/tidy.sh <build-dir>
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: tidy.sh <build-dir>}" && pwd)"
[ -f "$build/compile_commands.json" ] || { echo "tidy: no compile_commands.json in $build" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The database as clang sees it: one entry per file of src/ (generated units
# live in the build dir and are left out), without the flags only GCC knows,
# without -Werror (the compiler's warnings are the build's business, not the
# lint's) and without GCC's precompiled headers; clang's own, which the
# sanitizer pass builds, are read as they are.
#
# Parsing the heavy headers dominates the cost, so the files of one directory
# that share their flags are checked as one combined unit that includes them
# all; findings still name the real file and line. A file that could change
# the meaning of the files after it (a macro left defined, a using-directive
# at file scope) is checked on its own.
python3 - "$root/src/" "$build/compile_commands.json" "$work" <<'EOF'
import collections, json, os, re, shlex, sys
src, db_in, work = sys.argv[1:]
gcc_only = {"-Wno-mismatched-new-delete", "-fno-semantic-interposition", "-fconcepts-diagnostics-depth"}

def clang_args(args):
    kept, skip = [], 0
    if args and os.path.basename(args[0]) == "ccache":
        args = args[1:]
    for i, arg in enumerate(args):
        if skip:
            skip -= 1
            continue
        if arg == "-include" and i + 1 < len(args) and "cmake_pch" in args[i + 1]:
            skip = 1
            continue
        if arg == "-Xclang" and i + 3 < len(args) and args[i + 1] == "-include-pch" and os.path.exists(args[i + 3]):
            kept += args[i:i + 4]
            skip = 3
            continue
        if arg == "-Xclang" and i + 1 < len(args) and args[i + 1] in ("-include-pch", "-include"):
            skip = 3
            continue
        if arg.startswith("-include") and "cmake_pch" in arg:
            continue
        if arg in ("-Winvalid-pch", "-fpch-preprocess", "-Werror") or arg.split("=")[0] in gcc_only:
            continue
        kept.append(arg)
    return kept

def leaks(path):
    text = open(path, encoding="utf-8").read()
    defined = set(re.findall(r"^\s*#\s*define\s+(\w+)", text, re.M))
    undefined = set(re.findall(r"^\s*#\s*undef\s+(\w+)", text, re.M))
    using = [u for u in re.findall(r"^using\s+namespace\s+([\w:]+)\s*;", text, re.M) if not re.fullmatch(r"std::(\w+::)?\w*literals", u)]
    return bool(defined - undefined or using)

seen, entries = set(), []
for entry in json.load(open(db_in)):
    file = entry["file"]
    if not file.startswith(src) or file in seen:
        continue
    seen.add(file)
    entries.append((entry["directory"], file, clang_args(entry.get("arguments") or shlex.split(entry["command"]))))

def generic(args, file):
    # The unit's flags with its own name and object file taken out.
    out, skip = [], 0
    for i, arg in enumerate(args):
        if skip:
            skip -= 1
        elif arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = 1
        elif arg != file:
            out.append(arg)
    return tuple(out)

groups = collections.defaultdict(list)
for directory, file, args in entries:
    key = (directory, os.path.dirname(file), generic(args, file)) if not leaks(file) else (directory, file, None)
    groups[key].append((file, args))

db, plan = [], []
for n, ((directory, where, flags), members) in enumerate(sorted(groups.items(), key=lambda g: g[0][1])):
    for file, args in members:
        db.append({"directory": directory, "file": file, "arguments": args})
    if len(members) == 1:
        plan.append(members[0][0])
        continue
    name = f"{work}/units/{os.path.relpath(where, src).replace('/', '_')}_{n}.cpp"
    os.makedirs(os.path.dirname(name), exist_ok=True)
    with open(name, "w") as unit:
        for file, _ in sorted(members):
            unit.write(f'#include "{file}"  // NOLINT(bugprone-suspicious-include)\n')
    db.append({"directory": directory, "file": name, "arguments": [*flags, "-c", name]})
    plan.append(name + "\t" + "\t".join(sorted(f for f, _ in members)))
json.dump(db, open(f"{work}/compile_commands.json", "w"), indent=0)
open(f"{work}/plan", "w").write("\n".join(plan) + "\n")
print(f"tidy: {len(entries)} files in {len(plan)} units", file=sys.stderr)
EOF

# Headers of src/ only: system and third-party headers are never reported.
check() {
  clang-tidy-22 -quiet -p "$work" --config-file="$root/.clang-tidy" \
    --header-filter="^$root/src/" --warnings-as-errors='*' \
    --extra-arg=-Wno-unknown-warning-option "$@"
}
# One line of the plan: a unit, then the files it includes if it combines
# some. A combined unit that does not compile (names clashing between its
# files) is dropped for its files' own units.
run_unit() {
  local unit out
  IFS=$'\t' read -r -a unit <<<"$1"
  out="$(mktemp -p "$work" out.XXXXXX)"
  if check "${unit[0]}" >"$out" 2>&1; then rm -f "$out"; return 0; fi
  if ((${#unit[@]} > 1)) && grep -q '\[clang-diagnostic-error\]' "$out"; then
    echo "tidy: ${unit[*]:1} do not compile as one unit; checking them one by one" >&2
    : >"$out"
    local file status=0
    for file in "${unit[@]:1}"; do check "$file" >>"$out" 2>&1 || status=1; done
    [ "$status" -eq 0 ] && rm -f "$out"
  fi
  return 0
}
export -f check run_unit
export root work
# Longest groups first, so a big one does not start last.
awk -F'\t' '{ print NF "\t" $0 }' "$work/plan" | sort -t$'\t' -k1,1nr | cut -f2- |
  tr '\n' '\0' | xargs -0 -n 1 -P "$(nproc)" bash -c 'run_unit "$1"' _

shopt -s nullglob
found=("$work"/out.*)
if ((${#found[@]})); then
  grep -h -v -E '^([0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.|Suppressed [0-9]+ warnings|Use -header-filter|Found compiler errors?|Error while processing|$)' "${found[@]}" || true
  echo "tidy: findings above"
  exit 1
fi
echo "tidy: clean"
