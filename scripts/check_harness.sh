# shellcheck shell=bash
# What every check script shares: counting, the temporary folder and its
# cleanup, prerequisites, and the vhdhost under test. The checks that must be
# bash (terminals, signals, Wine, FUSE) live in scripts/; ctest runs each of
# them (tests/checks/CMakeLists.txt). A script starts
#
#   set -euo pipefail
#   cd "$(dirname "$0")/.."
#   source scripts/check_harness.sh NAME
#
# and ends with `finish`; a test elsewhere sources it by its path. Sourcing
# names a command that stops the script (report_failures.sh) and sets:
#
#   $work          a temporary folder of the script's own (mode 755, so that
#                  a check run as another user may enter it), removed on exit
#   $native_build  the trees under test, absolute: $VHD_NATIVE_BUILD and
#   $win32_build   $VHD_WIN32_BUILD, by default build/native and build/win32
#   $make_vhd      the native make_vhd, which makes every fixture
#
# Counting (a skip is never a pass):
#   pass                         one check passed
#   fail DESCRIPTION             one check failed: "FAIL [BUILD] DESCRIPTION" on
#                                standard error, then $work/err, if any, indented
#   skip DESCRIPTION             one check skipped: "SKIP [BUILD] DESCRIPTION"
#   check_that DESCRIPTION COMMAND...
#                                passes when COMMAND exits 0 (its output goes to
#                                $work/err), fails otherwise
#   finish                       prints "NAME: P passed, F failed" (", S skipped"
#                                when any were) and exits 1 on a failure or when
#                                no check ran, 77 when every check was skipped
#
# Prerequisites and cleanup:
#   require WHAT...              each a path that must exist (it has a /) or a
#                                command on PATH; else "NAME: SKIPPED: ..." and
#                                exit 77, the code ctest and scripts/test read
#                                as skipped
#   on_exit COMMAND              runs COMMAND (one string) on exit, before $work
#                                is removed, even after a failed check
#
# The vhdhost under test:
#   builds_from ARGUMENT...      the builds the script was asked for, in $builds:
#                                native, win32 (none given: both); exits 2 on others
#   use_build native|win32       sets $build, $host (the command that runs that
#                                build's vhdhost, under Wine for win32) and
#                                $module (its module); for win32 readies Wine's
#                                prefix and holds its server until the script
#                                ends. Where that build or Wine is missing it
#                                skips the build's checks and returns 1:
#                                `use_build "$build" || continue`
#   run ARGUMENT...              runs "${host[@]}" ARGUMENT... in $work (standard
#                                input /dev/null, at most 5 minutes, so that a
#                                hang fails): standard output in $work/out,
#                                standard error in $work/err (Windows' CR LF line
#                                ends as LF), the exit status in $status
#   check_exit STATUS PATTERN ARGUMENT...
#                                run must exit STATUS with a line of standard
#                                error matching PATTERN (grep, basic expression)
#   size_of FILE                 its size in bytes
#   entries FOLDER               the names in FOLDER, hidden ones too, a line
#                                each, in no order (what ls -A lists)

check_name=$1
harness_scripts=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=report_failures.sh
source "$harness_scripts/report_failures.sh"

native_build=$(realpath -m "${VHD_NATIVE_BUILD:-$harness_scripts/../build/native}")
win32_build=$(realpath -m "${VHD_WIN32_BUILD:-$harness_scripts/../build/win32}")
# shellcheck disable=SC2034  # for the scripts that source this
make_vhd=$native_build/make_vhd

passed=0
failed=0
skipped=0
build=
exit_commands=()

work=$(mktemp -d "${TMPDIR:-/tmp}/vhd-$check_name.XXXXXX")
chmod 755 "$work"
harness_exit() {
  local command
  for command in "${exit_commands[@]}"; do eval "$command" || true; done
  # A check may have left folders without write permission.
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap harness_exit EXIT

on_exit() { exit_commands+=("$1"); }

pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL${build:+ [$build]} $*" >&2
  [ -s "$work/err" ] && sed 's/^/    /' "$work/err" >&2
  return 0
}
skip() {
  skipped=$((skipped + 1))
  echo "SKIP${build:+ [$build]} $*" >&2
}

check_that() {
  local description=$1
  shift
  if "$@" >"$work/err" 2>&1; then pass; else fail "$description"; fi
}

finish() {
  local counts="$passed passed, $failed failed"
  [ "$skipped" = 0 ] || counts+=", $skipped skipped"
  echo "$check_name: $counts"
  [ "$failed" = 0 ] || exit 1
  [ "$passed" != 0 ] || [ "$skipped" = 0 ] || exit 77
  [ "$passed" != 0 ] || { echo "$check_name: no check ran" >&2; exit 1; }
  exit 0
}

require() {
  local what
  for what in "$@"; do
    if [[ $what == */* ]]; then [ -e "$what" ] && continue; else command -v "$what" >/dev/null && continue; fi
    echo "$check_name: SKIPPED: no $what here (scripts/build makes the builds, scripts/deps test the tools)"
    exit 77
  done
}

builds_from() {
  builds=("$@")
  [ ${#builds[@]} -gt 0 ] || builds=(native win32)
  local each
  for each in "${builds[@]}"; do
    case $each in
      native | win32) ;;
      *) echo "usage: scripts/$check_name [native] [win32]" >&2; exit 2 ;;
    esac
  done
}

use_build() {
  build=$1
  case $build in
    native)
      host=("$native_build/vhdhost")
      module=$native_build/vhd.so
      ;;
    win32)
      host=(wine "$win32_build/vhdhost.exe")
      module=$win32_build/vhd.dll
      if [ ! -e "${host[1]}" ] || [ ! -e "$module" ] || ! command -v wine >/dev/null; then
        skip "every check: no ${host[1]}, no $module or no wine"
        return 1
      fi
      # shellcheck source=use_wine.sh
      source "$harness_scripts/use_wine.sh"
      if hold_wineserver; then on_exit release_wineserver; fi
      ;;
  esac
  echo "== $check_name: $build" >&2
}

run() {
  status=0
  (cd "$work" && timeout 300 "${host[@]}" "$@") >"$work/out" 2>"$work/err" </dev/null || status=$?
  sed -i 's/\r$//' "$work/err"
}

check_exit() {
  local expected=$1 pattern=$2
  shift 2
  run "$@"
  if [ "$status" = "$expected" ] && grep -q -- "$pattern" "$work/err"; then
    pass
  else
    fail "vhdhost $*: exit $status (expected $expected, stderr matching '$pattern')"
  fi
}

size_of() { stat -c %s "$1"; }
entries() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n'; }
