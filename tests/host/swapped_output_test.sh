#!/usr/bin/env bash
# An existing output is written through the file whose status was taken: a
# link put in its place between that and the opening (by a user who can
# write the folder, while root runs vhdhost) is refused, and the file it
# points to is left as it was. The swap is made by a preloaded open() at
# exactly that moment, so nothing races. The output has a second name, so
# that it is written in place.
#
#   swapped_output_test.sh VHDHOST MAKE_VHD SWAP_ON_OPEN_LIBRARY
set -euo pipefail
source "$(dirname "$0")/../../scripts/check_harness.sh" swapped_output
vhdhost=$(realpath "$1")
make_vhd=$2
library=$(realpath "$3")

"$make_vhd" dynamic --pattern $((1 << 20)) "$work/disk.vhd" >/dev/null
printf 'not to be written\n' >"$work/victim"
cp "$work/victim" "$work/victim.before"
printf 'old output\n' >"$work/out.raw"
ln "$work/out.raw" "$work/second_name"
ln -s "$work/victim" "$work/link"
status=0
# The library comes after the sanitizer's runtime, which is in the program.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
  LD_PRELOAD=$library SWAP_ON_OPEN=$work/out.raw SWAP_WITH=$work/link \
  "$vhdhost" cat --no-progress -o "$work/out.raw" "$work/disk.vhd" 2>"$work/err" || status=$?
if [ -L "$work/out.raw" ]; then pass; else fail "the link was not put in place of the output"; fi
if cmp -s "$work/victim" "$work/victim.before"; then pass; else
  fail "cat -o wrote through a link swapped in for its output (exit $status)"
fi
if [ "$status" != 0 ]; then pass; else fail "cat -o answered success for an output it did not write"; fi

finish
