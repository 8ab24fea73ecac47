#!/usr/bin/env bash
# The bash completion as the build made it, run by bash itself (the
# completion function on COMP_WORDS, as bash hands them over, with "=" a
# word of its own): each command is offered its own options and no other,
# those its --help lists; before a command only the global ones; --hash and
# --on-error their values, after a space, after bash's "=" and within
# "--hash=..."; --partition the partitions sfdisk finds on the disk the line
# names; -o files. Exits 77 where sfdisk is missing.
#
#   completion_test.sh VHDHOST COMPLETION MAKE_VHD
set -euo pipefail
vhdhost=$(realpath "$1") completion=$(realpath "$2") make_vhd=$(realpath "$3")
# The completion runs the vhdhost of the line, as a user's shell finds it.
PATH=$(dirname "$vhdhost"):$PATH
command -v sfdisk >/dev/null || { echo "completion_test: SKIPPED: no sfdisk"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vhd-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# WORD...: the candidates, sorted, one line, for the line of those words
# with the last one being completed (word number $at, where set), in $work.
offered() {
  (cd "$work" && bash -c 'source "$1"; at=$2; shift 2; COMP_WORDS=("$@")
    COMP_CWORD=${at:-$(($# - 1))}
    _vhdhost; printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd" "' _ "$completion" "${at:-}" "$@")
}

# DESCRIPTION EXPECTED WORD...
expect() {
  local description=$1 expected=$2 actual
  shift 2
  actual=$(offered "$@")
  if [ "$actual" != "$expected" ]; then
    echo "FAIL $description: offered '$actual', not '$expected'" >&2
    failed=1
  fi
}

# The options of a --help text's option lines ("  -o, --output OUT ..."),
# sorted.
options_of_help() {
  sed -n 's/^  \(-[^ ,]*\)\(, \(--[^ ]*\)\)\{0,1\}\( .*\)\{0,1\}$/\1 \3/p' | tr ' ' '\n' | grep . | sort |
    paste -sd' '
}

help=$("$vhdhost" --help)
commands=$(sed -n 's/.*vhdhost \[OPTIONS\] \([a-z]*\).*/\1/p' <<<"$help")
expect "the commands" "$(sort <<<"$commands" | paste -sd' ')" vhdhost ''
for command in $commands; do
  own=$("$vhdhost" "$command" --help | options_of_help)
  expect "$command's options" "$own" vhdhost "$command" -
  expect "$command's options after a FILE" "$own" vhdhost "$command" x.vhd -
done
expect "the options before a command" "--help --module --version -V -h" vhdhost -
expect "no options after --" "" vhdhost cat -- --

digests="md5 sha1 sha256 sha512"
expect "--hash's values" "$digests" vhdhost cat --hash ''
expect "--hash's values from sha" "sha1 sha256 sha512" vhdhost hash x.vhd --hash sha
expect "--hash's values after bash's =" "$digests" vhdhost cat --hash =
expect "--hash's values after bash's = from sha5" "sha512" vhdhost cat --hash = sha5
expect "--hash= unsplit" "--hash=md5 --hash=sha1 --hash=sha256 --hash=sha512" vhdhost cat --hash=
expect "--on-error's values" "stop zero" vhdhost cat --on-error ''
expect "--on-error's values after bash's =" "stop zero" vhdhost cat --on-error =
expect "--on-error= unsplit, from z" "--on-error=zero" vhdhost cat --on-error=z
expect "a value-less option's value" "" vhdhost cat --disk ''
touch "$work/out.raw" "$work/other.txt"
expect "-o's files" "out.raw" vhdhost cat -o out

# Partitions: primary 1 and 3, extended 2 holding 5 and 6, as sfdisk
# numbers them, in disk 1; disk 0 has none.
truncate -s 64M "$work/mbr.raw"
sfdisk -q "$work/mbr.raw" <<'EOF'
label: dos
start=2048, size=16384, type=83
start=20480, size=81920, type=5
start=110592, size=8192, type=7
start=22528, size=16384, type=83
start=40960, size=20480, type=82
EOF
"$make_vhd" dynamic --from "$work/mbr.raw" "$work/mbr.vhd"
"$make_vhd" fixed --pattern 1M "$work/plain.vhd" 2>/dev/null ||
  "$make_vhd" fixed --pattern 1048576 "$work/plain.vhd"
numbers=$(sfdisk -d "$work/mbr.raw" | sed -n 's/^[^ ]*mbr\.raw\([0-9]*\) :.*/\1/p' | sort | paste -sd' ')
[ "$numbers" = "1 2 3 5 6" ] || { echo "FAIL sfdisk -d numbers '$numbers'" >&2; failed=1; }
expect "--partition's numbers" "$numbers" vhdhost cat mbr.vhd --partition ''
at=3 expect "--partition's numbers, the FILE after it" "$numbers" vhdhost cat --partition '' mbr.vhd
at=3 expect "--partition's numbers from 5" "5" vhdhost map --partition 5 mbr.vhd
partition_words=()
for number in $numbers; do partition_words+=("--partition=$number"); done
at=2 expect "--partition= unsplit" "${partition_words[*]}" \
  vhdhost hash --partition= mbr.vhd
expect "--partition's numbers of --disk 1" "$numbers" \
  vhdhost cat --disk 1 plain.vhd mbr.vhd --partition ''
expect "--partition's numbers of --disk=1" "$numbers" \
  vhdhost cat --disk = 1 plain.vhd mbr.vhd --partition ''
expect "--partition's numbers of disk 0 without partitions" "" \
  vhdhost cat plain.vhd mbr.vhd --partition ''
expect "--partition without a FILE" "" vhdhost cat --partition ''
exit "$failed"
