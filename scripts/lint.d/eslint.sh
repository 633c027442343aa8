#!/usr/bin/env bash
# Lints the web front end's sources; any error or warning fails.
set -euo pipefail
ui="$(cd "$(dirname "$0")/../../ui" && pwd)"
cd "$ui"
bash ../scripts/setup.d/20-ui.sh
npx --no-install eslint --max-warnings 0 src
