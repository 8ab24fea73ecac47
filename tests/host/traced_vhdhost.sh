# shellcheck shell=bash
# What the tests that read vhdhost's system calls in a strace trace share:
# the harness under NAME, the programs of their arguments, and their skip
# (status 77) where strace is missing or may not trace. A test starts
#
#   set -euo pipefail
#   source "$(dirname "$0")/traced_vhdhost.sh" NAME "$@"
#
# with VHDHOST and MAKE_VHD as its arguments, and sets $vhdhost (absolute)
# and $make_vhd. Then
#
#   trace_vhdhost CALLS ARGUMENT...
#                   runs vhdhost ARGUMENT... under strace, following its
#                   threads, the calls CALLS (strace's -e trace= list) noted
#                   in $work/trace
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/check_harness.sh" "$1"
vhdhost=$(realpath "$2")
# shellcheck disable=SC2034  # for the test that sources this
make_vhd=$3

require strace
if ! strace -o /dev/null true 2>/dev/null; then
  echo "$1: SKIPPED: strace may not trace here"
  exit 77
fi

trace_vhdhost() {
  local calls=$1
  shift
  # LeakSanitizer cannot work under a tracer; the other tests look for leaks.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
    strace -f -e trace="$calls" -o "$work/trace" "$vhdhost" "$@"
}
