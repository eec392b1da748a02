#!/usr/bin/env bash
# Runs a command with a private X display (Xvfb) and a Wine server kept up for its span;
# both are stopped when the command ends, whatever its result.
set -uo pipefail
source "$(dirname "$0")/env.sh"
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine's background services start with the first program and outlive it: start them here,
# on the display and detached from any pipe, so no test's output pipe stays open behind them.
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  bash -c 'wine cmd /c exit </dev/null >/dev/null 2>&1; exec "$@"' with-display "$@"
