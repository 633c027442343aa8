#!/usr/bin/env bash
# Installs the web front end's npm packages from the committed lock file.
# Quiet and quick when node_modules is already in step with the lock.
set -euo pipefail
ui="$(cd "$(dirname "$0")/../../ui" && pwd)"
cd "$ui"
stamp=node_modules/.package-lock.json
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  echo "setup: installing the web front end's npm packages"
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
fi
