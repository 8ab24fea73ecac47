#!/usr/bin/env bash
# vhdhost cat -o opens its output once: the partial file is created
# exclusively and everything is written through that descriptor, the mapped
# writer's too; no name of the output is opened again, where another user of
# the folder could have put a link in between. Seen in a trace of the
# program's open calls, into a folder in memory (written through mappings)
# and one on disk. Skipped (status 77) where strace is missing or may not
# trace.
#
#   single_open_test.sh VHDHOST MAKE_VHD
set -euo pipefail
source "$(dirname "$0")/traced_vhdhost.sh" single_open "$@"
memory=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
on_exit 'rm -rf "$memory"'

"$make_vhd" dynamic --pattern $((24 << 20)) --raw-out "$work/disk.raw" "$work/disk.vhd" >/dev/null
for folder in "$memory" "$work"; do
  out=$folder/out.raw
  status=0
  trace_vhdhost open,openat,openat2,creat cat --no-progress -o "$out" "$work/disk.vhd" \
    2>"$work/err" || status=$?
  if [ "$status" = 0 ] && cmp -s "$out" "$work/disk.raw"; then pass; else
    fail "cat -o $out: exit $status, or other bytes than the disk's"
  fi
  opens=$(grep 'out\.raw' "$work/trace" || true)
  if [ "$(grep -c . <<<"$opens")" = 1 ]; then pass; else
    fail "cat -o $out opened the output more than once: $opens"
  fi
  if grep -q 'O_CREAT|O_EXCL|O_NOFOLLOW' <<<"$opens"; then pass; else
    fail "cat -o $out did not create its file exclusively: $opens"
  fi
  rm -f "$out"
done

finish
