#!/usr/bin/env bash
# vhdhost writing into a file system that fills up: the user hears "No space
# left on device" for the output, the run fails, no signal ends it, and
# neither the output nor its partial file is left behind. A disk that fits
# arrives whole. The file system is a small tmpfs mounted for the test, which
# needs root; elsewhere the test is skipped (status 77).
#
#   full_file_system_test.sh VHDHOST MAKE_VHD
set -euo pipefail
source "$(dirname "$0")/../../scripts/check_harness.sh" full_file_system
host=("$(realpath "$1")")
make_vhd=$2

small=$work/small
mkdir "$small"
on_exit 'mountpoint -q "$small" && umount "$small"'
if [ "$(id -u)" != 0 ] || ! mount -t tmpfs -o size=8m tmpfs "$small" 2>/dev/null; then
  echo "full_file_system: SKIPPED: mounting a small tmpfs needs root"
  exit 77
fi

# 6 MiB fits into the 8 MiB file system; 24 MiB does not.
"$make_vhd" dynamic --pattern $((6 << 20)) --raw-out "$work/fits.raw" "$work/fits.vhd" >/dev/null
"$make_vhd" dynamic --pattern $((24 << 20)) --raw-out "$work/big.raw" "$work/big.vhd" >/dev/null

run cat --no-progress -o "$small/fits.raw" "$work/fits.vhd"
if [ "$status" = 0 ] && cmp -s "$small/fits.raw" "$work/fits.raw"; then pass; else
  fail "a disk that fits: status $status, or other bytes than the disk's"
fi
rm -f "$small/fits.raw"

check_exit 1 "^vhdhost: cannot write $small/big.raw: No space left on device\$" \
  cat --no-progress -o "$small/big.raw" "$work/big.vhd"
left=$(ls -A "$small")
if [ -z "$left" ]; then pass; else fail "a full file system: left behind: $left"; fi

finish
