# Sourced by the scripts: where the build lives and how Wine runs our programs.
KVL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export KVL_BUILD_DIR=${KVL_BUILD_DIR:-$KVL_ROOT/build}
export WINEPREFIX="$KVL_BUILD_DIR/wineprefix"
export WINEDEBUG=${KVL_WINEDEBUG:--all}
# No Mono/Gecko prompts; our own opencl.dll (when present beside a program) before Wine's.
export WINEDLLOVERRIDES="mscoree,mshtml=;opencl=n,b"
