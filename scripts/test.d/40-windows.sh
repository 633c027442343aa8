#!/usr/bin/env bash
# The Windows layer: cross-built with mingw-w64 (preset "windows") and its test
# programs run by Wine under a virtual X screen of their own, in a fresh Wine
# prefix inside the build folder (no Mono or Gecko installers, no dialogs).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
started=$SECONDS
scripts/build windows

export WINEPREFIX="$root/build/windows/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
rm -rf "$WINEPREFIX"

# One X server for the prefix's creation and every test: Wine's clipboard,
# input and windows live on it. ctest runs the programs one at a time, as they
# share the desktop's focus, clipboard and keyboard state.
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash -c '
  set -e
  wineboot -i >/dev/null 2>&1
  wineserver -w
  status=0
  ctest --test-dir build/windows --output-on-failure --timeout 300 || status=$?
  wineserver -k >/dev/null 2>&1 || true
  exit $status
'
echo "windows: $((SECONDS - started)) s"
