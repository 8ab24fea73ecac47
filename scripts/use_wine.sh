# shellcheck shell=bash
# Sourced, not run, by every script that starts Windows programs: Wine runs
# quietly in a prefix of the Windows build's own, build/win32/wineprefix,
# the one its ctest tests use too, made on first use.
export WINEPREFIX
WINEPREFIX="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/win32/wineprefix"
export WINEDEBUG=-all
if [ ! -d "$WINEPREFIX" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot -i >/dev/null 2>&1 || true
fi

# A script that runs Windows programs one after another holds the prefix's
# server for its whole run (wineserver_hold.sh says why and how).
# shellcheck source=wineserver_hold.sh
source "$(dirname "${BASH_SOURCE[0]}")/wineserver_hold.sh"
