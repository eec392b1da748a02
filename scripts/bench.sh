#!/usr/bin/env bash
# Builds, then runs the benchmarks; each prints figures and ratios measured in one run.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$KVL_ROOT/scripts/build.sh"
cd "$KVL_BUILD_DIR/bin"
bash "$KVL_ROOT/scripts/with-display.sh" wine ./kvl_bench.exe "$@"
