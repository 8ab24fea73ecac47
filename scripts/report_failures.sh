# shellcheck shell=bash
# Sourced by the scripts after `set -euo pipefail`. set -e ends a script at
# a failing command with that command's status and no word of it; this
# names the command and its line first, so that a failed run, or a stage's
# log, says where it stopped. Failures inside a command substitution or a
# subshell are told by the command that ran it, once.
set -o errtrace
report_failure() {
  [ "$BASHPID" = "$$" ] || return 0
  echo "${0##*/}: line $2: '$3' exited $1" >&2
}
trap 'report_failure $? $LINENO "$BASH_COMMAND"' ERR
