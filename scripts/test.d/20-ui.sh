#!/usr/bin/env bash
# Web front end: unit and component tests (Vitest, jsdom), then the browser
# suite (Debian's headless Chromium through playwright-core) against the
# front end as the program's build makes it for the program (brought up to
# date here; built alone only where there is no program build). Screenshots
# go to ui/test-results/.
set -euo pipefail
ui="$(cd "$(dirname "$0")/../../ui" && pwd)"
cd "$ui"
bash ../scripts/setup.d/20-ui.sh
status=0
npx tsc --noEmit -p tsconfig.json || status=1
npx vitest run || status=1
if [ -f ../build/default/build.ninja ]; then
  ../scripts/build default --target orvane_embedded_assets >/dev/null || { echo "ui: build failed"; exit 1; }
else
  npm run --silent build >/dev/null || { echo "ui: build failed"; exit 1; }
fi
# Each test file has a browser and a server port of its own: two run at once.
node --test --test-concurrency=2 e2e/ || status=1
# The front end's benchmark is run by hand; here it is at least parsed.
node --check ../bench/ui/capture_first_card.mjs || status=1
exit "$status"
