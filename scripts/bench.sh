#!/usr/bin/env bash
# Builds, then runs the benchmarks; each prints figures and ratios measured in one run.
# Group "convert" runs kvl-convert beside FFmpeg (benchmarks/BenchConvert.sh); the others
# are groups of the benchmark program.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$KVL_ROOT/scripts/build.sh"
cd "$KVL_BUILD_DIR/bin"
groups=()
convert=0
for g in "$@"; do
  if [ "$g" = convert ]; then convert=1; else groups+=("$g"); fi
done
if [ $# -eq 0 ] || [ ${#groups[@]} -gt 0 ]; then
  bash "$KVL_ROOT/scripts/with-display.sh" wine ./kvl_bench.exe "${groups[@]}"
fi
if [ $# -eq 0 ] || [ $convert -eq 1 ]; then
  bash "$KVL_ROOT/scripts/with-display.sh" bash "$KVL_ROOT/benchmarks/BenchConvert.sh" "$KVL_BUILD_DIR/bin"
fi
