# shellcheck shell=bash
# shellcheck disable=SC2154  # $work and $make_vhd are check_harness.sh's
# The disks and images several check scripts read, made once here. Sourced
# after scripts/check_harness.sh; each function makes its files in $work.
#
#   make_raw_disks   even.raw (13 MiB and 1536 bytes: whole sectors) and
#                    odd.raw (9 MiB and 1000 bytes: it ends inside a sector),
#                    pseudo-random with zero stretches, some of them whole
#                    4 MiB, so that dynamic images leave blocks unallocated
#                    (the pattern depends only on the position, so odd.raw's
#                    first 8 KiB are text of its own: a read of the wrong
#                    disk shows); and note.txt, a file that holds no image
#   make_images      qemu-fixed.vhd and qemu-dynamic.vhd of even.raw, by
#                    qemu-img; builder-fixed.vhd and builder-512k.vhd (512 KiB
#                    blocks) of odd.raw, by make_vhd
#   split_by_file_holes IMAGE
#                    a qemu-img map --output=json of IMAGE on standard input,
#                    each run that has an offset cut where the kernel's
#                    SEEK_DATA and SEEK_HOLE find holes in IMAGE's file; what
#                    reads as zeros (a hole, an unwritten block) is zero and
#                    not data: the map that the mount and serve answer
#   make_lost_block IMAGE OUT
#                    OUT: a copy of the dynamic IMAGE (names in $work) whose
#                    first block lies far beyond the end of its file, so that
#                    reading it fails; its data would start at file byte
#                    $lost_block_file_byte, past the block's one-sector bitmap
#                    (blocks of up to 2 MiB)
#   make_one_block_disk OUT
#                    OUT: a dynamic disk of 256 GiB of zeros whose every block
#                    is the one block of zeros its 2 MiB file holds: a read
#                    of it goes through the module (no hole of the file, no
#                    unwritten block to skip) long enough to be interrupted
#                    and to show a progress bar
#   make_block_starts_image OUT
#                    OUT: a dynamic disk of 1 GiB whose 512 blocks of 2 MiB
#                    each hold 4 KiB written at their start, by qemu-io, the
#                    rest of each block a hole of the file (where the file
#                    system keeps holes): holes under every block, across
#                    the four 256 MiB regions vhdhost looks them up by
#   seek_hole_calls LOG
#                    how many SEEK_DATA and SEEK_HOLE calls the preloaded
#                    libseek_hole_preload.so noted in LOG (0 where there is none)

make_raw_disks() {
  "$make_vhd" fixed --pattern $((13 << 20 | 1536)) --raw-out "$work/even.raw" "$work/unused.vhd"
  "$make_vhd" fixed --pattern $((9 << 20 | 1000)) --raw-out "$work/odd.raw" "$work/unused.vhd"
  printf 'odd disk %06x\n' $(seq 0 511) | dd of="$work/odd.raw" conv=notrunc status=none
  rm "$work/unused.vhd"
  printf 'not an image, only text\n' >"$work/note.txt"
}

make_images() {
  local subformat
  for subformat in fixed dynamic; do
    qemu-img convert -f raw -O vpc -o "subformat=$subformat,force_size=on" \
      "$work/even.raw" "$work/qemu-$subformat.vhd"
  done
  "$make_vhd" fixed --from "$work/odd.raw" "$work/builder-fixed.vhd"
  "$make_vhd" dynamic --block-size $((512 << 10)) --from "$work/odd.raw" "$work/builder-512k.vhd"
}

lost_block_sector=0x7fffffff
# shellcheck disable=SC2034  # for the scripts that source this
lost_block_file_byte=$((lost_block_sector * 512 + 512))
make_lost_block() {
  cp "$work/$1" "$work/$2"
  "$make_vhd" damage "$work/$2" --table-entry 0=$lost_block_sector
}

# The Python the fixtures share with the benchmarks; -B leaves no compiled
# copy of it in the tree.
fixtures_support=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/support" && pwd)
make_one_block_disk() {
  PYTHONPATH="$fixtures_support${PYTHONPATH:+:$PYTHONPATH}" python3 -B -c '
import struct, sys
import dynamic_image
path = sys.argv[1]
footer, end, table, entries = dynamic_image.create(path, "256G")
with open(path, "r+b") as image:
    image.seek(end)
    image.write(b"\xff" * 512 + bytes(2 << 20) + footer)
    image.seek(table)
    image.write(struct.pack(">I", end // 512) * entries)
' "$work/$1"
}

make_block_starts_image() {
  local writes=() block
  qemu-img create -q -f vpc -o subformat=dynamic,force_size=on "$work/$1" 1G
  for ((block = 0; block < 512; block++)); do writes+=(-c "write -q -P 7 $((block << 21)) 4k"); done
  qemu-io -f vpc "${writes[@]}" "$work/$1" >/dev/null
}

seek_hole_calls() { if [ -e "$1" ]; then wc -l <"$1"; else echo 0; fi; }

split_by_file_holes() {
  python3 -c '
import json, os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
size = os.fstat(fd).st_size
def pieces(start, end):  # (from, to, is_hole) of the file bytes [start, end)
    at = start
    while at < end:
        try:
            data = os.lseek(fd, at, os.SEEK_DATA)
        except OSError:
            data = size
        if data > at:
            yield at, min(data, end), True
            at = min(data, end)
            continue
        hole = min(os.lseek(fd, at, os.SEEK_HOLE), end)
        yield at, hole, False
        at = hole
runs = []
for run in json.load(sys.stdin):
    if "offset" not in run or run["zero"]:
        runs.append(dict(run, data=run["data"] and not run["zero"]))
        continue
    for start, end, hole in pieces(run["offset"], run["offset"] + run["length"]):
        runs.append(dict(run, start=run["start"] + start - run["offset"], length=end - start,
                         offset=start, zero=hole, data=not hole))
json.dump(runs, sys.stdout)
' "$1"
}
