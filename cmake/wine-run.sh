#!/bin/sh
# Runs a cross-built Windows program under Wine, quietly, in a Wine prefix
# of the build's own (WINEPREFIX when set, else build/wineprefix beside the
# program's build folder), so that builds side by side never share one.
# A persistent wineserver keeps each start short.
set -e
if [ -z "${WINEPREFIX:-}" ]; then
  here=$(cd "$(dirname "$1")" && pwd)
  while [ "$here" != / ] && [ ! -f "$here/CMakeCache.txt" ]; do here=$(dirname "$here"); done
  [ "$here" = / ] && here=$(cd "$(dirname "$1")" && pwd)
  WINEPREFIX=$here/wineprefix
fi
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
[ -d "$WINEPREFIX" ] || mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 || true
exec wine "$@"
