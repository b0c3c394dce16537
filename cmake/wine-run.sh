#!/bin/sh
# Runs a cross-built Windows program under Wine, quietly, in a Wine prefix
# of the build's own (WINEPREFIX when set, else build/wineprefix beside the
# program's build folder), so that builds side by side never share one.
# The first run makes the prefix, once however many start together, and
# without the .NET and HTML engines' installers, which would wait for a
# person. A wineserver kept up meanwhile (`wineserver -p`, as .ci/run does,
# ended with `wineserver -k`) keeps each start short; this script starts
# none, so that running a test by hand leaves no server behind.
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
# (no wineserver -p here: .ci/run keeps one up while the tests run)
exec wine "$@"
