#!/usr/bin/env bash
# Installs, only when missing, what the build, the tests and the demo need on Debian 12,
# and prepares the build's own Wine prefix. Safe to run again: a prepared machine costs
# a few dpkg queries.
set -euo pipefail

source "$(dirname "$0")/env.sh"
build=$KVL_BUILD_DIR

packages=(
  wine wine32:i386 wine64 g++-mingw-w64-i686 xvfb xauth cmake ninja-build googletest
  pocl-opencl-icd:i386 ocl-icd-libopencl1:i386 opencl-headers
  libgl1:i386 libglx0:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386 libglu1-mesa:i386
  libspdlog-dev libfmt-dev
  # The reference for the conversion tool's tests and benchmark (the native amd64 build: it
  # pulls only the multi-arch OpenCL loader, never the amd64 PoCL that conflicts with i386's).
  ffmpeg
  # The API reference (scripts/docs.sh).
  doxygen
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The build's own Wine prefix: the first boot takes a few seconds, later runs skip it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "setup: preparing Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
