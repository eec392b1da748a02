#!/usr/bin/env bash
# Builds, then runs the tour of the library under Wine with a display.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$KVL_ROOT/scripts/build.sh"
cd "$KVL_BUILD_DIR/bin"
bash "$KVL_ROOT/scripts/with-display.sh" wine ./kvl_tour.exe "$@"
