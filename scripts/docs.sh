#!/usr/bin/env bash
# Builds the HTML reference of the public headers (include/core) with Doxygen into
# build/docs/html (entry page: index.html). Anything public left undocumented, and any
# malformed doc comment, is a warning, and a warning fails the run. Takes a second or two.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$KVL_ROOT/scripts/setup.sh" >/dev/null
out="$KVL_BUILD_DIR/docs"
mkdir -p "$out"
log="$out/warnings.txt"
cd "$KVL_ROOT"
doxygen - >/dev/null <<CONFIG
PROJECT_NAME           = "kvl core runtime"
PROJECT_BRIEF          = "kvl-core-windesktop32.dll: the public interface"
INPUT                  = include/core
FILE_PATTERNS          = *.h
EXAMPLE_PATH           = samples/tour
OUTPUT_DIRECTORY       = $out
GENERATE_HTML          = YES
GENERATE_LATEX         = NO
HAVE_DOT               = NO
QUIET                  = YES
EXTRACT_ALL            = NO
EXTRACT_PRIVATE        = NO
EXTRACT_STATIC         = YES
INHERIT_DOCS           = YES
DISTRIBUTE_GROUP_DOC   = YES
JAVADOC_AUTOBRIEF      = YES
MARKDOWN_SUPPORT       = YES
AUTOLINK_SUPPORT       = YES
ENABLE_PREPROCESSING   = YES
MACRO_EXPANSION        = YES
PREDEFINED             = KVL_CORE_LINK= __cplusplus CL_API_CALL= CL_CALLBACK=
WARN_IF_UNDOCUMENTED   = YES
WARN_IF_DOC_ERROR      = YES
WARN_NO_PARAMDOC       = NO
WARN_AS_ERROR          = NO
WARN_LOGFILE           = $log
CONFIG
if [ -s "$log" ]; then
  count=$(grep -c "warning:" "$log" || true)
  sed -n 1,40p "$log"
  echo "docs: $count warning(s) (the first forty above, all in $log)"
  exit 1
fi
echo "docs: $out/html/index.html"
