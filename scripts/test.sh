#!/usr/bin/env bash
# Builds, then runs every test program under Wine with a display. Extra arguments go to
# ctest (for example: -R tracing).
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$KVL_ROOT/scripts/build.sh"
cd "$KVL_BUILD_DIR"
bash "$KVL_ROOT/scripts/with-display.sh" ctest --output-on-failure -j"$(nproc)" "$@"
