#!/usr/bin/env bash
# A path swapped under the run, by a user who can write a folder of it while
# root runs vhdhost, changes nothing that is written: OUT's folder is held
# from the start and the file opened is the one looked at. Each swap is made
# by a preloaded open() at exactly the call that matters, so nothing races:
#   - the output, with a second name (so written in place), swapped for a
#     link to another file just before it is opened;
#   - OUT's folder swapped for a link to the input's folder just before the
#     output (of the input's name, written in place) is opened: the disk
#     would go into its own image;
#   - OUT's folder swapped so just before the partial file is made: the copy
#     would replace the file of OUT's name in the folder moved away.
# Each is refused, saying so, and no file is changed.
#
#   swapped_output_test.sh VHDHOST MAKE_VHD SWAP_ON_OPEN_LIBRARY
set -euo pipefail
source "$(dirname "$0")/../../scripts/check_harness.sh" swapped_output
vhdhost=$(realpath "$1")
make_vhd=$2
library=$(realpath "$3")

# swapped CASE PATTERN OVER LINK OUT: runs cat -o OUT with the swap armed.
swapped() {
  local name=$1 pattern=$2 over=$3 link=$4 out=$5
  status=0
  # The library comes after the sanitizer's runtime, which is in the program.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
    LD_PRELOAD=$library SWAP_ON_OPEN=$pattern SWAP_OVER=$over SWAP_WITH=$link \
    "$vhdhost" cat --no-progress -o "$out" "$work/evidence/disk.vhd" 2>"$work/message" || status=$?
  if [ -L "$over" ]; then pass; else fail "$name: the link was not put in place of $over"; fi
  if [ "$status" != 0 ]; then pass; else
    fail "$name: cat -o answered success for an output whose path changed"
  fi
}

# unchanged CASE: each file in $work/before has the digest it had then.
unchanged() {
  local name=$1
  if sha256sum --quiet -c "$work/before" >"$work/err" 2>&1; then pass; else
    fail "$name: cat -o wrote into a file it was not to touch"
  fi
}

fresh() {
  rm -rf "$work/evidence" "$work/d" "$work/d.moved" "$work/victim" "$work/link"
  mkdir "$work/evidence" "$work/d"
  "$make_vhd" dynamic --pattern $((1 << 20)) "$work/evidence/disk.vhd" >/dev/null
  printf 'not to be written\n' >"$work/victim"
}

# The output itself swapped for a link.
fresh
printf 'old output\n' >"$work/d/out.raw"
ln "$work/d/out.raw" "$work/d/second_name"
ln -s "$work/victim" "$work/link"
sha256sum "$work/victim" "$work/evidence/disk.vhd" >"$work/before"
swapped "output swapped" out.raw "$work/d/out.raw" "$work/link" "$work/d/out.raw"
unchanged "output swapped"

# OUT's folder swapped for a link to the input's, at the opening in place.
fresh
printf 'old output\n' >"$work/d/disk.vhd"
ln "$work/d/disk.vhd" "$work/d/second_name"
ln -s "$work/evidence" "$work/link"
sha256sum "$work/evidence/disk.vhd" "$work/d/disk.vhd" |
  sed "s|$work/d/|$work/d.moved/|" >"$work/before"
swapped "folder swapped, in place" disk.vhd "$work/d" "$work/link" "$work/d/disk.vhd"
unchanged "folder swapped, in place"
check_that "folder swapped, in place: the message says the path changed" \
  grep -q 'changed during the run' "$work/message"

# OUT's folder swapped for a link to another folder, at the partial's making.
fresh
mkdir "$work/elsewhere"
printf 'old output\n' >"$work/d/out.raw"
ln -s "$work/elsewhere" "$work/link"
sha256sum "$work/evidence/disk.vhd" "$work/d/out.raw" |
  sed "s|$work/d/|$work/d.moved/|" >"$work/before"
swapped "folder swapped, replaced" '.out.raw.*.partial' "$work/d" "$work/link" "$work/d/out.raw"
unchanged "folder swapped, replaced"
check_that "folder swapped, replaced: the message says the folder moved" \
  grep -q 'folder was moved' "$work/message"
check_that "folder swapped, replaced: no partial file is left" \
  test -z "$(find "$work/elsewhere" "$work/d.moved" -maxdepth 1 -name '*partial*')"

finish
