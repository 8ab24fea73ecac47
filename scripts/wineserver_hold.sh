# shellcheck shell=bash
# Sourced by use_wine.sh, which sets WINEPREFIX. wineserver leaves a few
# seconds after its last client ends, and a client that starts while it is
# leaving dies with "wine client error:0: recvmsg: Connection reset by
# peer". A script that runs Windows programs one after another holds one
# server for the prefix instead:
#
#   hold_wineserver && trap release_wineserver EXIT
#
# hold_wineserver starts a server that stays until released, and Wine's
# services with it, and returns 0, or returns 1 when a script that called
# this one holds it already (that script releases it), or when a server
# that will not leave runs already.
hold_wineserver() {
  [ -z "${VHD_WINESERVER_HELD:-}" ] || return 1
  # A second server for the prefix refuses to start while one runs: the one
  # that wineboot left when it made the prefix, or the last program's, on
  # its way out. That one leaves within seconds; one held by a run of its
  # own does not, and is waited for only a while.
  if ! wineserver -p 2>/dev/null; then
    timeout 30 wineserver -w || return 1
    wineserver -p || return 1
  fi
  export VHD_WINESERVER_HELD=$WINEPREFIX
  # Wine's own services start with the first program and stay as long as
  # the server: started by that program, they would keep its descriptors,
  # and the caller that waits for its output to end (ctest, a pipe) would
  # wait until the release. Started here, they have none of the caller's.
  wineboot </dev/null >/dev/null 2>&1 || true
}
release_wineserver() {
  [ "${VHD_WINESERVER_HELD:-}" = "$WINEPREFIX" ] || return 0
  # -k asks it to leave; -w returns once it has, so nothing outlives us.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  unset VHD_WINESERVER_HELD
}
