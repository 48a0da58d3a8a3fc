#!/usr/bin/env bash
# The browser test of a published site: run.sh CAPSULE CAPSULE_DEMO.
# The driver comes from the lock file (scripts/install-deps.sh runs npm ci;
# so does this when it is missing); the browser is Debian's Chromium.
set -euo pipefail
cd "$(dirname "$0")"
export CAPSULE_TOOL="$1" CAPSULE_DEMO="$2"
command -v node >/dev/null || { echo "the browser test needs node (scripts/install-deps.sh)" >&2; exit 1; }
[ -x "${CHROMIUM:-/usr/bin/chromium}" ] || { echo "the browser test needs Chromium (scripts/install-deps.sh)" >&2; exit 1; }
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
fi
exec node --test --test-reporter=spec publish.test.mjs
