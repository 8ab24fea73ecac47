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

# wineserver leaves a few seconds after its last client ends, and a client
# that starts while it is leaving dies with "wine client error:0: recvmsg:
# Connection reset by peer". A script that runs Windows programs one after
# another holds one server for the prefix instead:
#
#   hold_wineserver && trap release_wineserver EXIT
#
# hold_wineserver starts a server that stays until released and returns 0,
# or returns 1 when a script that called this one holds it already (that
# script releases it).
hold_wineserver() {
  [ -z "${VHD_WINESERVER_HELD:-}" ] || return 1
  wineserver -p || return 1
  export VHD_WINESERVER_HELD=$WINEPREFIX
}
release_wineserver() {
  [ "${VHD_WINESERVER_HELD:-}" = "$WINEPREFIX" ] || return 0
  # -k asks it to leave; -w returns once it has, so nothing outlives us.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  unset VHD_WINESERVER_HELD
}
