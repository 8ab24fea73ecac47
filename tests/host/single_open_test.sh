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
set -uo pipefail
vhdhost=$1
make_vhd=$2

if ! command -v strace >/dev/null || ! strace -o /dev/null true 2>/dev/null; then
  echo "SKIPPED: strace is missing or may not trace here"
  exit 77
fi
work=$(mktemp -d)
memory=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work" "$memory"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

"$make_vhd" dynamic --pattern $((24 << 20)) --raw-out "$work/disk.raw" "$work/disk.vhd" >/dev/null
for folder in "$memory" "$work"; do
  out=$folder/out.raw
  # LeakSanitizer cannot work under a tracer; the other tests look for leaks.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
    strace -f -e trace=open,openat,openat2,creat -o "$work/trace" \
    "$vhdhost" cat --no-progress -o "$out" "$work/disk.vhd" 2>"$work/err" ||
    fail "cat -o $out: $(cat "$work/err")"
  cmp -s "$out" "$work/disk.raw" || fail "cat -o $out: other bytes than the disk's"
  opens=$(grep 'out\.raw' "$work/trace")
  [ "$(grep -c . <<<"$opens")" = 1 ] || fail "cat -o $out opened the output more than once: $opens"
  grep -q 'O_CREAT|O_EXCL|O_NOFOLLOW' <<<"$opens" ||
    fail "cat -o $out did not create its file exclusively: $opens"
  rm -f "$out"
done

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "PASSED: the output is opened once, created exclusively, in memory and on disk"
