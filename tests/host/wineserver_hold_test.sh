#!/usr/bin/env bash
# scripts/wineserver_hold.sh in a prefix of the test's own: a hold taken
# while the prefix's last server is still on its way out (as wineboot leaves
# one when it makes the prefix) waits for it and holds a server of its own,
# which outlives its clients until released, without keeping the output of
# the programs it serves open; a nested hold leaves it to the outer one; the
# release leaves no server behind. Skipped (77) without Wine.
set -euo pipefail
source "$(dirname "$0")/../../scripts/check_harness.sh" wineserver_hold
require wine wineserver wineboot timeout
source "$(dirname "$0")/../../scripts/wineserver_hold.sh"
export WINEPREFIX=$work/prefix
mkdir "$WINEPREFIX"
unset VHD_WINESERVER_HELD

# Whether a server runs for the prefix: a second one refuses to start.
server_runs() {
  if wineserver -p 2>/dev/null; then
    wineserver -k
    wineserver -w
    return 1
  fi
}
stop_any_server() { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }
on_exit stop_any_server

# A server that leaves two seconds after the hold is asked for.
wineserver -p
(sleep 2 && wineserver -k) &
leaving=$!
if hold_wineserver; then
  pass
  check_that "the hold names the prefix" test "${VHD_WINESERVER_HELD:-}" = "$WINEPREFIX"
  wait "$leaving"
  check_that "a held server runs once the old one has left" server_runs
  # A program's output ends with the program, though the server and Wine's
  # services stay: nothing of theirs holds the pipe a caller reads.
  status=0
  wine cmd /c exit 0 2>&1 | timeout 30 cat >/dev/null || status=$?
  check_that "a Windows program's output ends with it (status $status)" test "$status" = 0
  if (hold_wineserver); then fail "a nested hold took the server again"; else pass; fi
  release_wineserver
  if server_runs; then fail "a server left after the release"; else pass; fi
else
  fail "no hold while the prefix's last server was on its way out"
  wait "$leaving"
fi
finish
