#!/usr/bin/env bash
# A fixed image whose file has holes: a qemu-made one written at known
# places, and a sparse copy of one make_vhd wrote whole. map and map --json
# are qemu-img map's, key by key; cat, cat --hash and hash give the raw
# disk's bytes; where the file system refuses SEEK_DATA and SEEK_HOLE (a
# preloaded lseek) the same bytes come, the disk mapped as one allocated run,
# as before holes were looked for. Skipped (77) where the file system of the
# temporary folder keeps no holes.
#
#   file_holes_test.sh VHDHOST MAKE_VHD REFUSE_SEEK_HOLE_LIBRARY
set -euo pipefail
source "$(dirname "$0")/../../scripts/check_harness.sh" file_holes
vhdhost=$(realpath "$1")
make_vhd=$2
library=$(realpath "$3")
require qemu-img jq python3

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
  "LD_PRELOAD=$library")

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
# The table, where qemu-img's disk is the footer's.
check_that "qemu: map is qemu-img map's" \
  cmp <("$vhdhost" map "$work/qemu.vhd" 2>"$work/err") <(qemu-img map -f vpc "$work/qemu.vhd")
finish
