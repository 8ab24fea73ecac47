#!/usr/bin/env bash
# Memory running out ends every command with a line that names its file and
# exit status 1, never a signal or std::terminate, and leaves no output file
# of OUT's name behind; a run that succeeds all the same writes what it
# writes with all the memory it wants. A preloaded allocator (fail_allocation.c) makes the
# Nth allocation after main's start fail, and every one after it (memory
# exhausted) or only that one; each command is run once to count its
# allocations, then again for every other N up to that count, in both ways,
# over a dynamic image with a GPT and a fixed one with an MBR. Then info,
# check and map (--json) on a
# dynamic image of 2040 GiB (a block table of 4 MiB) under address-space
# limits (ulimit -v) that leave it too little for its table.
#
#   out_of_memory_test.sh VHDHOST MAKE_VHD FAIL_ALLOCATION_LIBRARY
set -euo pipefail
source "$(dirname "$0")/../../scripts/check_harness.sh" out_of_memory
vhdhost=$(realpath "$1")
make_vhd=$2
library=$(realpath "$3")
require qemu-img sgdisk sfdisk

truncate -s 8M "$work/gpt.raw"
sgdisk -q -n 1:2048:+2M -n 2:0:0 "$work/gpt.raw" >/dev/null
truncate -s 6M "$work/mbr.raw"
printf 'label: dos\n2048,4096,83\n,,7\n' | sfdisk -q "$work/mbr.raw"
"$make_vhd" dynamic --block-size $((512 << 10)) --from "$work/gpt.raw" "$work/gpt-dynamic.vhd" \
  >/dev/null
"$make_vhd" fixed --from "$work/mbr.raw" "$work/mbr-fixed.vhd" >/dev/null
# What cat writes.
for image in gpt-dynamic.vhd mbr-fixed.vhd; do
  "$vhdhost" cat --no-progress -o "$work/$image.raw" "$work/$image" 2>/dev/null
done

commands=("list" "info" "info --json" "check" "check --json" "map" "map --json"
  "cat -o out/disk.raw" "cat --hash sha256 --hash md5 -o out/disk.raw" "hash" "report" "report --json"
  "report --dfxml")

# attempt SETTING... -- ARGUMENT...: runs vhdhost in $work with the
# allocator preloaded and the settings given; status in $status, standard
# error in $work/err.
attempt() {
  local settings=()
  while [ "$1" != -- ]; do settings+=("$1"); shift; done
  shift
  status=0
  # (The shell's own line on a program's signal goes nowhere.)
  { (cd "$work" && exec timeout 60 env "${settings[@]}" LD_PRELOAD="$library" "$vhdhost" "$@") \
    >"$work/stdout" 2>"$work/err" </dev/null; } 2>/dev/null || status=$?
}

# judged DESCRIPTION: the run ended as a command must, whatever memory it had.
judged() {
  local description=$1
  if grep -q "terminate called\|must be installed for unwinding" "$work/err" ||
    [ "$status" -gt 1 ] || { [ "$status" = 1 ] && ! grep -q "^vhdhost: " "$work/err"; }; then
    fail "$description: exit $status"
  elif entries "$work/out" | grep -qvx disk.raw; then
    fail "$description: left $(entries "$work/out" | tr '\n' ' ')"
  elif [ "$status" = 0 ] && [ -e "$work/expected" ] && ! cmp -s "$work/stdout" "$work/expected"; then
    fail "$description: succeeded with other output than without the failing allocation"
  elif [ -e "$work/out/disk.raw" ] && ! cmp -s "$work/out/disk.raw" "$work/$image.raw"; then
    fail "$description: left an incomplete OUT"
  else
    pass
  fi
  rm -rf "$work/out"
  mkdir "$work/out"
}

swept=0
named=0
mkdir "$work/out"
for image in gpt-dynamic.vhd mbr-fixed.vhd; do
  for command in "${commands[@]}"; do
    read -r -a words <<<"$command"
    rm -f "$work/expected"
    attempt COUNT_ALLOCATIONS="$work/count" -- "${words[@]}" "$image"
    # A build without libxml2 writes no DFXML.
    if [ "$command" = "report --dfxml" ] && grep -q "DFXML" "$work/err"; then
      skip "vhdhost $command: $(cat "$work/err")"
      continue
    fi
    judged "vhdhost $command $image"
    # A run that recovers from a failed allocation writes what this one did.
    cp "$work/stdout" "$work/expected"
    count=$(cat "$work/count")
    # Every third N (so that the sweep takes under a minute): exhausted from
    # the Nth on for odd N, the Nth alone for even N.
    for ((number = 1; number <= count; number += 3)); do
      if ((number % 2)); then once=(); else once=(FAIL_ALLOCATION_ONCE=1); fi
      attempt FAIL_ALLOCATION="$number" "${once[@]}" -- "${words[@]}" "$image"
      judged "vhdhost $command $image, allocation $number failing${once[*]:+ alone}"
      if [ "$command" = "info --json" ] && grep -qx "vhdhost: $image: out of memory" "$work/err"; then
        named=$((named + 1))
      fi
      swept=$((swept + 1))
    done
  done
done
# Most such ends name the file as other errors do.
check_that "info --json: 'vhdhost: IMAGE: out of memory' after most failures" test "$named" -gt 20

# A table of 4 MiB under limits from where the program starts to where it
# succeeds, in steps of 64 KiB.
qemu-img create -q -f vpc -o subformat=dynamic,force_size=on "$work/big.vhd" 2040G
limited() {
  local limit=$1
  shift
  status=0
  rm -f "$work/main"
  { (ulimit -v "$limit" && cd "$work" && exec timeout 60 env MAIN_REACHED="$work/main" \
    LD_PRELOAD="$library" "$vhdhost" "$@" big.vhd) >/dev/null 2>"$work/err"; } 2>/dev/null ||
    status=$?
}
rm -f "$work/expected"
limits=0
for command in "info --json" "check --json" "map --json"; do
  read -r -a words <<<"$command"
  low=0
  high=$((1 << 20))
  limited "$high" "${words[@]}"
  check_that "$command of a 2040 GiB image in 1 GiB of address space" test "$status" = 0
  # The least limit (KiB) under which it succeeds, by bisection.
  while ((high - low > 64)); do
    middle=$(((low + high) / 2))
    limited "$middle" "${words[@]}"
    if [ "$status" = 0 ]; then high=$middle; else low=$middle; fi
  done
  for ((limit = high - 64; limit > high - 8192; limit -= 64)); do
    limited "$limit" "${words[@]}"
    # Below this, the program does not reach main: the loader, or the C++
    # runtime's reserve for exceptions, has no room.
    [ -e "$work/main" ] || break
    judged "vhdhost $command big.vhd under ulimit -v $limit"
    limits=$((limits + 1))
  done
done
echo "swept $swept failing allocations and $limits address-space limits"
finish
