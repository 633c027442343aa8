#!/usr/bin/env bash
# The fuzz harnesses of the sanitizer pass, a few seconds each under
# libFuzzer: every seed first, then what the fuzzer makes of them. A harness
# that does not build, link or run to its end, or that finds something, fails
# the suite; its input is kept in build/asan/fuzz-runs/findings. Long runs:
# bench/fuzz/run.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
exec "$root/bench/fuzz/run" --preset asan --time 5 --jobs 2 --hang 600
