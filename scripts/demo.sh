#!/usr/bin/env bash
# Builds, then runs the tour of the library under Wine with a display.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$KVL_ROOT/scripts/build.sh"
# A small clip for the tour's kvl-convert step, made by FFmpeg (installed by setup).
clip="$KVL_BUILD_DIR/tour-clip.y4m"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 10 -pix_fmt yuv420p "$clip"
cd "$KVL_BUILD_DIR/bin"
bash "$KVL_ROOT/scripts/with-display.sh" wine ./kvl_tour.exe "Z:${clip//\//\\}" "$@"
# The tour prints Windows paths; say where its pictures are on this machine too.
pictures=$(ls -d "$WINEPREFIX"/drive_c/users/*/Temp/kvl_tour/pictures 2>/dev/null | head -1 || true)
if [ -n "$pictures" ]; then
  echo "pictures on this machine: $pictures"
fi
