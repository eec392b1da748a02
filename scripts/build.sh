#!/usr/bin/env bash
# Installs what is missing, configures and builds everything.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$KVL_ROOT/scripts/setup.sh"
if [ ! -f "$KVL_BUILD_DIR/build.ninja" ]; then
  cmake -S "$KVL_ROOT" -B "$KVL_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$KVL_ROOT/cmake/toolchain-i686-mingw.cmake" >/dev/null
fi
cmake --build "$KVL_BUILD_DIR" -- -j"$(nproc)"
