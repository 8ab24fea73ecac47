#!/usr/bin/env bash
# Memory running out ends every command with a line that names its file and
# exit status 1, never a signal or std::terminate, and leaves no output file
# of OUT's name behind; a run that succeeds all the same writes what a run
# with all the memory it wants writes. A preloaded allocator
# (fail_allocation.c) makes the Nth allocation after main's start fail, and
# every one after it (memory exhausted) or only that one; each command is
# run once to count its allocations, then again for every third N up to
# that count, the two ways in turn,
# over a dynamic image with a GPT and a fixed one with an MBR. Then info,
# check and map (--json) on a dynamic image of 2040 GiB (a block table of
# 4 MiB) under address-space limits (ulimit -v) from where the program starts
# to where it succeeds. Last, serve -f and mount -f with each allocation
# failing, ended by SIGTERM where they serve or mount all the same: nothing
# is left served or mounted. libfuse aborts by design where it cannot
# allocate a thread's context; such runs are counted as skipped, not passed,
# and a dead mount one leaves is unmounted by the check.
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
# serve -f, where nbdkit is: a run that fails leaves no socket or folder
# behind, and one that starts all the same leaves none once SIGTERM ends it.
served=0
if command -v nbdkit >/dev/null && [ -e "$(dirname "$vhdhost")/nbdkit-vhd-plugin.so" ]; then
  mkdir "$work/tmp"
  # serve_attempt SETTING...: the server started (its process group) in
  # $server, its exit status in $status; $started says whether it served.
  serve_attempt() {
    status=0
    started=no
    (cd "$work" && exec setsid env TMPDIR="$work/tmp" "$@" LD_PRELOAD="$library" "$vhdhost" \
      serve -f gpt-dynamic.vhd) >"$work/stdout" 2>"$work/err" </dev/null &
    server=$!
    for ((tries = 0; tries < 200; tries++)); do
      if grep -q "SIGTERM ends it" "$work/stdout"; then
        started=yes
        break
      fi
      kill -0 "$server" 2>/dev/null || break
      sleep 0.05
    done
    # Neither serving nor ended after 10 s: hung.
    if [ "$started" = yes ] || kill -0 "$server" 2>/dev/null; then kill -TERM "$server" 2>/dev/null || true; fi
    { wait "$server"; } 2>/dev/null || status=$?
    # Whatever it left running goes, so that a failure leaves no server.
    kill -KILL -- "-$server" 2>/dev/null || true
  }
  serve_attempt COUNT_ALLOCATIONS="$work/count" 2>/dev/null
  check_that "serve -f: served, then ended by SIGTERM" test "$started" = yes
  count=$(cat "$work/count")
  for ((number = 1; number <= count; number += 3)); do
    if ((number % 2)); then once=(); else once=(FAIL_ALLOCATION_ONCE=1); fi
    serve_attempt FAIL_ALLOCATION="$number" "${once[@]}" 2>/dev/null
    description="vhdhost serve -f, allocation $number failing${once[*]:+ alone}"
    if [ -n "$(entries "$work/tmp")" ]; then
      fail "$description: left $(entries "$work/tmp" | tr '\n' ' ')"
      rm -rf "${work:?}/tmp/"*
    elif [ "$started" = yes ] && [ "$status" != 0 ] && [ "$status" != 143 ] &&
      { [ "$status" != 1 ] || ! grep -q "^vhdhost: .*out of memory$" "$work/err"; }; then
      # Memory may run out as it stops, too.
      fail "$description: served, then exit $status after SIGTERM"
    elif [ "$started" = no ] && { [ "$status" != 1 ] || ! grep -q "^vhdhost: " "$work/err"; }; then
      fail "$description: exit $status"
    else
      pass
    fi
    served=$((served + 1))
  done
else
  skip "serve: no nbdkit or no nbdkit-vhd-plugin.so"
fi
# mount -f, where FUSE is: a run that fails leaves no mount, and one that
# mounts all the same (and is read while memory fails) leaves none once
# SIGTERM ends it.
mounted=0
fuse_aborts=0
fuse_aborts_mounted=0
if [ -e /dev/fuse ] && command -v findmnt >/dev/null && [ "$(id -u)" = 0 ]; then
  mkdir "$work/mnt"
  # The mount table, not a look at the folder, which fails where the
  # program that served a mount has died.
  is_mounted() { findmnt -n --mountpoint "$work/mnt" >/dev/null; }
  # Unmounts a mount a failed run left, so that the check leaves none.
  on_exit 'is_mounted && umount -l "$work/mnt"'
  # mount_attempt SETTING...: $started says whether it mounted, $status
  # its exit status once ended.
  mount_attempt() {
    status=0
    started=no
    (cd "$work" && exec env "$@" LD_PRELOAD="$library" "$vhdhost" mount -f gpt-dynamic.vhd mnt) \
      >"$work/stdout" 2>"$work/err" </dev/null &
    local pid=$!
    for ((tries = 0; tries < 200; tries++)); do
      if is_mounted; then
        started=yes
        break
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if [ "$started" = yes ]; then
      # Read through the mount while allocations fail (errors allowed).
      head -c 100 "$work/mnt/info.json" >/dev/null 2>&1 || true
      head -c 65536 "$work/mnt/disk0" >/dev/null 2>&1 || true
    fi
    if [ "$started" = yes ] || kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid" 2>/dev/null || true; fi
    { wait "$pid"; } 2>/dev/null || status=$?
  }
  mount_attempt COUNT_ALLOCATIONS="$work/count" 2>/dev/null
  check_that "mount -f: mounted, then ended by SIGTERM" test "$started" = yes
  count=$(cat "$work/count")
  for ((number = 1; number <= count; number += 3)); do
    if ((number % 2)); then once=(); else once=(FAIL_ALLOCATION_ONCE=1); fi
    mount_attempt FAIL_ALLOCATION="$number" "${once[@]}" 2>/dev/null
    description="vhdhost mount -f, allocation $number failing${once[*]:+ alone}"
    if [ "$status" = 134 ] && grep -q "^fuse: failed to allocate thread specific data" "$work/err"
    then
      # libfuse aborts by design where it cannot allocate a thread's
      # context: as fuse_destroy does on the thread that unmounted, or on a
      # worker as a request comes in, which leaves the mount dead behind it.
      fuse_aborts=$((fuse_aborts + 1))
      if is_mounted; then
        fuse_aborts_mounted=$((fuse_aborts_mounted + 1))
        umount -l "$work/mnt"
      fi
    elif is_mounted; then
      fail "$description: left the mount"
      umount -l "$work/mnt"
    elif [ "$started" = yes ] && [ "$status" != 0 ] && [ "$status" != 143 ] &&
      { [ "$status" != 1 ] || ! grep -q "^vhdhost: .*out of memory$" "$work/err"; }; then
      fail "$description: mounted, then exit $status after SIGTERM"
    elif [ "$started" = no ] && { [ "$status" != 1 ] || ! grep -q "^vhdhost: " "$work/err"; }; then
      fail "$description: exit $status"
    else
      pass
    fi
    mounted=$((mounted + 1))
  done
else
  skip "mount: no /dev/fuse, no findmnt, or not root"
fi
echo "swept $swept failing allocations, $limits address-space limits, $served serve runs" \
  "and $mounted mount runs"
[ "$fuse_aborts" = 0 ] ||
  skip "$fuse_aborts mount runs that libfuse itself aborted ($fuse_aborts_mounted of them while" \
    "mounted, leaving a dead mount that the check unmounted)"
finish
