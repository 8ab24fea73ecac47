#!/usr/bin/env bash
# The manual page and the bash completion know every command and every
# option that vhdhost --help lists, and the page renders without warnings.
#
#   manual_test.sh VHDHOST MANUAL_PAGE COMPLETION
set -euo pipefail
vhdhost=$1 manual=$2 completion=$3

help=$("$vhdhost" --help)
commands=$(sed -n 's/.*vhdhost \[OPTIONS\] \([a-z]*\).*/\1/p' <<<"$help")
# The option lines: "  -o OUT ...", "  -f, --foreground ...".
options=$(sed -n 's/^  \(-[^ ,]*\)\(, \(--[^ ]*\)\)\{0,1\} .*/\1 \3/p' <<<"$help")
[ -n "$commands" ] && [ -n "$options" ] || { echo "no commands or options in --help" >&2; exit 1; }

# The page as text, with roff's \- as a plain dash.
page=$(sed 's/\\-/-/g' "$manual")
failed=0
for command in $commands; do
  if ! grep -qxF ".B $command" <<<"$page"; then
    echo "the manual page has no entry for the command $command" >&2
    failed=1
  fi
  if ! grep -qE "^ *local commands=\".*\\b$command\\b" "$completion"; then
    echo "the completion does not offer the command $command" >&2
    failed=1
  fi
done
for option in $options; do
  if ! grep -qE -- "(^|[ \"])$option([ \",]|\$)" <<<"$page"; then
    echo "the manual page does not name $option" >&2
    failed=1
  fi
  if ! grep -qE -- "(^|[ \"|])$option([ \"|)]|\$)" "$completion"; then
    echo "the completion does not know $option" >&2
    failed=1
  fi
done
if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$manual" 2>&1)
  if [ -n "$warnings" ]; then
    echo "groff warns about the manual page:" >&2
    echo "$warnings" >&2
    failed=1
  fi
fi
exit "$failed"
