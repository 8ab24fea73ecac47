#!/usr/bin/env bash
# vhdhost writing into a file system that fills up: the user hears "No space
# left on device" for the output, the run fails, no signal ends it, and
# neither the output nor its partial file is left behind. A disk that fits
# arrives whole. The file system is a small tmpfs mounted for the test, which
# needs root; elsewhere the test is skipped (status 77).
#
#   full_file_system_test.sh VHDHOST MAKE_VHD
set -uo pipefail
vhdhost=$1
make_vhd=$2

work=$(mktemp -d)
small="$work/small"
cleanup() {
  mountpoint -q "$small" && umount "$small"
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$small"
if [ "$(id -u)" != 0 ] || ! mount -t tmpfs -o size=8m tmpfs "$small" 2>/dev/null; then
  echo "SKIPPED: mounting a small tmpfs needs root"
  exit 77
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# 6 MiB fits into the 8 MiB file system; 24 MiB does not.
"$make_vhd" dynamic --pattern $((6 << 20)) --raw-out "$work/fits.raw" "$work/fits.vhd" >/dev/null
"$make_vhd" dynamic --pattern $((24 << 20)) --raw-out "$work/big.raw" "$work/big.vhd" >/dev/null

"$vhdhost" cat --no-progress -o "$small/fits.raw" "$work/fits.vhd" 2>"$work/fits.err"
status=$?
[ "$status" = 0 ] || fail "a disk that fits: status $status, $(cat "$work/fits.err")"
cmp -s "$small/fits.raw" "$work/fits.raw" || fail "a disk that fits: other bytes than the disk's"
rm -f "$small/fits.raw"

"$vhdhost" cat --no-progress -o "$small/big.raw" "$work/big.vhd" 2>"$work/big.err"
status=$?
[ "$status" = 1 ] || fail "a full file system: status $status (1 expected; above 128 is a signal)"
grep -q "^vhdhost: cannot write $small/big.raw: No space left on device$" "$work/big.err" ||
  fail "a full file system: message was: $(cat "$work/big.err")"
left=$(ls -A "$small")
[ -z "$left" ] || fail "a full file system: left behind: $left"

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "PASSED: a full file system answers no space, nothing is left, a disk that fits arrives whole"
