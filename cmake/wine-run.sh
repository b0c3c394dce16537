#!/bin/sh
# Runs a cross-built Windows program under Wine, quietly, in a Wine prefix
# of the build's own (WINEPREFIX when set, else build/wineprefix beside the
# program's build folder), so that builds side by side never share one.
# The first run makes the prefix, once however many start together, and
# without the .NET and HTML engines' installers, which would wait for a
# person. A persistent wineserver keeps each start short.
set -e
if [ -z "${WINEPREFIX:-}" ]; then
  here=$(cd "$(dirname "$1")" && pwd)
  while [ "$here" != / ] && [ ! -f "$here/CMakeCache.txt" ]; do here=$(dirname "$here"); done
  [ "$here" = / ] && here=$(cd "$(dirname "$1")" && pwd)
  WINEPREFIX=$here/wineprefix
fi
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
made=$WINEPREFIX/.made
if [ ! -f "$made" ]; then
  mkdir -p "$WINEPREFIX"
  flock "$WINEPREFIX/.making" sh -c '[ -f "$1" ] ||
    { WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1 && touch "$1"; }' sh "$made"
fi
wineserver -p >/dev/null 2>&1 || true
exec wine "$@"
