#!/usr/bin/env bash
# What describing an image costs its file: `info`, `info --json`, `map` and
# `check` of a 64 MiB dynamic image read at most 16 KiB of it besides its
# block table, as qemu-img info (about 2 KiB) and vhdiinfo do, and each
# FILE's records are examined once a run (the footer's first copy, the
# first 512 bytes, read once). Counted in a trace of the program's reads of
# the image's descriptor. Skipped (status 77) where strace is missing or may
# not trace.
#
#   bytes_read_test.sh VHDHOST MAKE_VHD
set -euo pipefail
source "$(dirname "$0")/traced_vhdhost.sh" bytes_read "$@"

# 64 MiB, 2 MiB blocks: every fourth block written, so that the module has
# data to read where a partition table would be, and a table of 32 entries.
"$make_vhd" dynamic --pattern $((64 << 20)) --raw-out "$work/disk.raw" "$work/full.vhd" >/dev/null
python3 - "$work/disk.raw" <<'EOF'
import sys
block = 2 << 20
with open(sys.argv[1], "r+b") as disk:
    for number in range(32):
        if number % 4:
            disk.seek(number * block)
            disk.write(bytes(block))
EOF
"$make_vhd" dynamic --from "$work/disk.raw" "$work/disk.vhd" >/dev/null
table_bytes=512  # 32 entries of 4 bytes, in whole sectors
limit=$((16 * 1024 + table_bytes))

# Bytes read from the image's descriptor, and reads of its first 512 bytes
# alone (the examination's reading of the footer's copy), as "BYTES FIRSTS".
reads_of_image() {  # ARGS...
  trace_vhdhost openat,read,pread64,preadv,preadv2 "$@" >"$work/out" 2>"$work/err"
  python3 - "$work/trace" "$work/disk.vhd" <<'EOF'
import re, sys
trace, image = sys.argv[1], sys.argv[2]
descriptors = set()
total = firsts = 0
for line in open(trace):
    opened = re.search(r'openat\(.*"([^"]*)".*\) = (\d+)$', line)
    if opened:
        if opened.group(1).endswith(image.rsplit("/", 1)[-1]):
            descriptors.add(int(opened.group(2)))
        continue
    call = re.search(r'\b(read|pread64|preadv|preadv2)\((\d+),.*\) = (\d+)$', line)
    if call and int(call.group(2)) in descriptors:
        total += int(call.group(3))
        if call.group(1) == "pread64" and re.search(r', 512, 0\) = ', line):
            firsts += 1
print(total, firsts)
EOF
}

for command in "info" "info --json" "map" "map --json" "check"; do
  # shellcheck disable=SC2086  # the command's words
  read -r bytes firsts < <(reads_of_image $command "$work/disk.vhd")
  echo "$command: $bytes bytes read, examined $firsts time(s)"
  if [ "$bytes" -le "$limit" ]; then pass; else
    fail "$command read $bytes bytes of a 64 MiB image (at most $limit)"
  fi
  if [ "$firsts" = 1 ]; then pass; else
    fail "$command examined the image $firsts times (once)"
  fi
done

finish
