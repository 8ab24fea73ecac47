#!/usr/bin/env bash
# A fixed image whose file has holes: a qemu-made one written at known
# places, and a sparse copy of one make_vhd wrote whole. map and map --json
# are qemu-img map's, key by key; cat, cat --hash and hash give the raw
# disk's bytes; where the file system refuses SEEK_DATA and SEEK_HOLE (a
# preloaded lseek) the same bytes come, the disk mapped as one allocated run,
# as before holes were looked for. A read of part of a dynamic image's disk
# asks for holes only under the blocks it reads (a preloaded lseek notes
# where vhdhost asks). Skipped (77) where the file system of the temporary
# folder keeps no holes.
#
#   file_holes_test.sh VHDHOST MAKE_VHD SEEK_HOLE_PRELOAD_LIBRARY
set -euo pipefail
source "$(dirname "$0")/../../scripts/check_harness.sh" file_holes
vhdhost=$(realpath "$1")
make_vhd=$2
library=$(realpath "$3")
require qemu-img qemu-io jq python3

# 24 MiB written at known places: the first 4 KiB, 100 KiB from 1 MiB, 1 MiB
# from 10 MiB, 1000 bytes that cross a 4 KiB boundary, and the last 512.
size=$((24 << 20))
qemu-img create -q -f vpc -o subformat=fixed,force_size=on "$work/qemu.vhd" "$size"
for place in "0 4096" "$((1 << 20)) 102400" "$((10 << 20)) $((1 << 20))" \
  "$(((16 << 20) - 500)) 1000" "$((size - 512)) 512"; do
  read -r offset length <<<"$place"
  head -c "$length" /dev/urandom | dd of="$work/qemu.vhd" bs=1M seek="$offset" oflag=seek_bytes \
    conv=notrunc status=none
done
# make_vhd writes every byte of a fixed image; cp makes holes of its zeros.
"$make_vhd" fixed --pattern $((9 << 20 | 1536)) --raw-out "$work/pattern.raw" "$work/whole.vhd" \
  >/dev/null
python3 - "$work/whole.vhd" <<'EOF'
import sys
with open(sys.argv[1], "r+b") as image:
    for mib in (1, 2, 3, 6):
        image.seek(mib << 20)
        image.write(bytes(1 << 20))
EOF
cp --sparse=always "$work/whole.vhd" "$work/sparse.vhd"

holes_of() {  # FILE: the bytes the file system keeps as holes
  echo $(($(stat -c %s "$1") - $(stat -c %b "$1") * 512))
}
if [ "$(holes_of "$work/qemu.vhd")" -le 0 ] || [ "$(holes_of "$work/sparse.vhd")" -le 0 ]; then
  echo "file_holes: SKIPPED: $work keeps no holes"
  exit 77
fi

refusing=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  "LD_PRELOAD=$library" VHD_REFUSE_SEEK_HOLE=1)

cat_gives() {  # RAW VHDHOST... cat ARGS...: the output is RAW
  local raw=$1
  shift
  "$@" -o "$work/out.raw" && cmp "$work/out.raw" "$raw"
}
digest_is() {  # SUM COMMAND...: the first word COMMAND prints is SUM
  local sum=$1 printed
  shift
  printed=$("$@" 2>&1) && [ "${printed%% *}" = "$sum" ]
}
output_is() {  # TEXT COMMAND...
  local text=$1
  shift
  [ "$("$@")" = "$text" ]
}
lists_holes() { "$vhdhost" map --json "$1" | jq -e 'map(select(.zero)) | length > 1'; }
# qemu-img map's JSON, and ours cut to the size qemu-img gives the disk: it
# takes a disk's size from its geometry where a writer it does not know
# wrote the image, which can be smaller than the footer's.
qemu_map() { qemu-img map -f vpc --output=json "$1" | jq -S .; }
our_map() {
  local cut
  cut=$(qemu-img info -f vpc --output=json "$1" | jq '."virtual-size"')
  "$vhdhost" map --json "$1" | jq -S --argjson cut "$cut" \
    '[.[] | select(.start < $cut) | .length = ([.length, $cut - .start] | min)]'
}

for image in qemu sparse; do
  path=$work/$image.vhd
  disk_bytes=$(($(stat -c %s "$path") - 512))
  head -c "$disk_bytes" "$path" >"$work/$image.raw"
  sum=$(sha256sum <"$work/$image.raw" | cut -d' ' -f1)
  check_that "$image: map --json is qemu-img map's, key by key" \
    cmp <(our_map "$path" 2>"$work/err") <(qemu_map "$path")
  check_that "$image: the map lists holes" lists_holes "$path"
  check_that "$image: cat gives the raw disk" \
    cat_gives "$work/$image.raw" "$vhdhost" cat --no-progress "$path"
  check_that "$image: cat --hash hashes the raw disk" \
    digest_is "$sum" "$vhdhost" cat --no-progress --hash sha256 -o /dev/null "$path"
  check_that "$image: hash is the raw disk's" digest_is "$sum" "$vhdhost" hash "$path"

  # As on a file system that refuses SEEK_DATA and SEEK_HOLE: read through
  # the module, mapped as before. The library comes after the sanitizer's
  # runtime, which is in the program.
  check_that "$image, without SEEK_HOLE: cat gives the raw disk" \
    cat_gives "$work/$image.raw" "${refusing[@]}" "$vhdhost" cat --no-progress "$path"
  check_that "$image, without SEEK_HOLE: hash is the raw disk's" \
    digest_is "$sum" "${refusing[@]}" "$vhdhost" hash "$path"
  check_that "$image, without SEEK_HOLE: map --json is one allocated run" \
    output_is "[{ \"start\": 0, \"length\": $disk_bytes, \"depth\": 0, \"present\": true, \"zero\": false, \"data\": true, \"offset\": 0}]" \
    "${refusing[@]}" "$vhdhost" map --json "$path"
done
# 32 blocks of 2 MiB, each written in its first 4 KiB, the rest of each a
# hole of the file. cat and hash of 1 MiB from 40 MiB (block 20) give the
# disk's bytes and ask where the holes are only within that MiB's file
# bytes, not under the other 31 blocks.
qemu-img create -q -f vpc -o subformat=dynamic,force_size=on "$work/blocks.vhd" 64M
writes=()
for block in $(seq 0 31); do writes+=(-c "write -q -P $((block + 1)) $((block << 21)) 4k"); done
qemu-io -f vpc "${writes[@]}" "$work/blocks.vhd" >/dev/null
qemu-img convert -f vpc -O raw "$work/blocks.vhd" "$work/blocks.raw"
head -c $((41 << 20)) "$work/blocks.raw" | tail -c $((1 << 20)) >"$work/part.raw"
part_sum=$(sha256sum <"$work/part.raw" | cut -d' ' -f1)
# The file bytes of [40 MiB, 41 MiB): block 20 is one run of the map.
read -r part_from part_to < <("$vhdhost" map --json "$work/blocks.vhd" |
  jq -r --argjson at $((40 << 20)) \
    '.[] | select(.start <= $at and $at < .start + .length) |
     "\(.offset + $at - .start) \(.offset + $at - .start + 1048576)"')
noted=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  "LD_PRELOAD=$library" "VHD_SEEK_LOG=$work/seeks")
asks_within() {  # VHDHOST ARGS...: SEEK_DATA/SEEK_HOLE asked, all in the part
  rm -f "$work/seeks"
  "${noted[@]}" "$@" >/dev/null 2>&1 || return 1
  [ -s "$work/seeks" ] &&
    awk -v from="$part_from" -v to="$part_to" '$1 < from || $1 >= to { bad = 1 } END { exit bad }' \
      "$work/seeks"
}
check_that "blocks: the file keeps holes under the blocks" \
  test "$(holes_of "$work/blocks.vhd")" -gt $((32 << 20))
check_that "blocks: cat of 1 MiB from 40 MiB gives the disk's bytes" \
  cat_gives "$work/part.raw" "$vhdhost" cat --no-progress --offset 40M --length 1M "$work/blocks.vhd"
check_that "blocks: cat of 1 MiB from 40 MiB asks for holes there alone" \
  asks_within "$vhdhost" cat --no-progress --offset 40M --length 1M -o "$work/out.raw" \
  "$work/blocks.vhd"
check_that "blocks: cat --hash of that MiB hashes the disk's bytes" \
  digest_is "$part_sum" "$vhdhost" cat --no-progress --offset 40M --length 1M --hash sha256 \
  -o /dev/null "$work/blocks.vhd"
check_that "blocks: cat --hash of that MiB asks for holes there alone" \
  asks_within "$vhdhost" cat --no-progress --offset 40M --length 1M --hash sha256 -o /dev/null \
  "$work/blocks.vhd"

# The table, where qemu-img's disk is the footer's.
check_that "qemu: map is qemu-img map's" \
  cmp <("$vhdhost" map "$work/qemu.vhd" 2>"$work/err") <(qemu-img map -f vpc "$work/qemu.vhd")
finish
