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
# without -Werror (GCC's warnings are the build's business, not the lint's)
# and without precompiled headers, which are GCC's own format.
python3 - "$root/src/" "$build/compile_commands.json" "$work/compile_commands.json" <<'EOF'
import json, shlex, sys
src, db_in, db_out = sys.argv[1:]
gcc_only = {"-Wno-mismatched-new-delete", "-fno-semantic-interposition", "-fconcepts-diagnostics-depth"}
seen, out = set(), []
for entry in json.load(open(db_in)):
    file = entry["file"]
    if not file.startswith(src) or file in seen:
        continue
    seen.add(file)
    args = entry.get("arguments") or shlex.split(entry["command"])
    kept, skip = [], 0
    for i, arg in enumerate(args):
        if skip:
            skip -= 1
            continue
        if arg == "-include" and i + 1 < len(args) and "cmake_pch" in args[i + 1]:
            skip = 1
            continue
        if arg == "-Xclang" and i + 1 < len(args) and args[i + 1] in ("-include-pch", "-include"):
            skip = 3
            continue
        if arg.startswith("-include") and "cmake_pch" in arg:
            continue
        if arg in ("-Winvalid-pch", "-fpch-preprocess", "-Werror") or arg.split("=")[0] in gcc_only:
            continue
        kept.append(arg)
    out.append({"directory": entry["directory"], "file": file, "arguments": kept})
json.dump(out, open(db_out, "w"), indent=0)
print(f"tidy: {len(out)} units", file=sys.stderr)
EOF

# Headers of src/ only: system and third-party headers are never reported.
run-clang-tidy-22 -quiet -p "$work" -clang-tidy-binary clang-tidy-22 -j "$(nproc)" \
  -config-file "$root/.clang-tidy" \
  -header-filter "^$root/src/" -warnings-as-errors '*' \
  -extra-arg=-Wno-unknown-warning-option \
  "^$root/src/" >"$work/out.txt" 2>&1 || status=$?
grep -v -E '^(\[ *[0-9]+/[0-9]+\]|Running clang-tidy|[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.|Suppressed [0-9]+ warnings|Use -header-filter|Found compiler errors?|$)' "$work/out.txt" || true
if [ "${status:-0}" -ne 0 ]; then
  echo "tidy: findings above"
  exit 1
fi
echo "tidy: clean"
