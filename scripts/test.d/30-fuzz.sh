#!/usr/bin/env bash
# The fuzz harnesses as plain programs of the default build: each replays its
# seeds and a fixed set of variations of them, so the harnesses keep building
# and linking and the readers keep taking what they took. Long runs under
# libFuzzer: bench/fuzz/run.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
started=$SECONDS
cmake --build build/default --target fuzz_replay
out="$root/build/default/bench/fuzz"
status=0
for seeds in bench/fuzz/seeds/*/; do
  name="$(basename "$seeds")"
  # An input that ends a run is kept in its folder as replay-crash.
  mkdir -p "$out/replay-$name"
  if ! (cd "$out/replay-$name" && "$out/${name}_replay" --variations 10000 "$root/$seeds" >/dev/null); then
    echo "fuzz: $name failed; its input is $out/replay-$name/replay-crash"
    status=1
  fi
done
echo "fuzz: $((SECONDS - started)) s"
exit "$status"
