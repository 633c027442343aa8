#!/usr/bin/env bash
# Checks that every tracked C/C++ file of src/, tests/ and bench/ is laid out
# as .clang-format says; lists those that are not. Fix with clang-format-22 -i.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
clang-format-22 --style=file --dump-config src/main.cpp >/dev/null  # a broken .clang-format fails here, not silently
mapfile -t files < <(git ls-files -- 'src/*' 'tests/*' 'bench/*' | grep -E '\.(c|cc|cpp|cxx|h|hh|hpp|hxx|ipp|inl)$')
# One clang-format per batch of files, each writing its findings to a file of
# its own (their lines would interleave on a shared pipe); a finding names its file.
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
printf '%s\0' "${files[@]}" |
  xargs -0 -P "$(nproc)" -n 50 sh -c 'clang-format-22 --dry-run -Werror --style=file "$@" 2>"$(mktemp -p "$0")" >/dev/null || true' "$out"
mapfile -t bad < <(cat "$out"/* | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*\[-Wclang-format-violations\]$/\1/p' | sort -u)
if ((${#bad[@]})); then
  echo "format: ${#bad[@]} files differ from .clang-format (clang-format-22 -i FILE):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "format: clean"
