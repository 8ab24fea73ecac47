#!/usr/bin/env bash
# The manual page and the bash completion, as the build made them from the
# command table, know every command (the page every option too) that
# vhdhost --help lists, keep no template marker, and the page renders
# without warnings.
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
# Each command has an entry in COMMANDS, ".TP" then ".B NAME".
entries=$(grep -A1 -xF '.TP' <<<"$page")
for command in $commands; do
  if ! grep -qxF ".B $command" <<<"$entries"; then
    echo "the manual page has no entry for the command $command" >&2
    failed=1
  fi
  if ! grep -qE "^ *local commands=\".*\\b$command\\b" "$completion"; then
    echo "the completion does not offer the command $command" >&2
    failed=1
  fi
done
# Each option has an entry of its own in OPTIONS (".B -f, --foreground",
# '.BI "-o, --output " OUT'); completion_test.sh runs the completion on each
# command's options.
for option in $options; do
  if ! grep -qE -- "^\.BI? \"?([^ ]+, )?$option([ ,\"]|\$)" <<<"$page"; then
    echo "the manual page has no entry for $option" >&2
    failed=1
  fi
done
if grep -n '@[A-Z_]*@' "$manual" "$completion" >&2; then
  echo "a template marker was left unfilled" >&2
  failed=1
fi
if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$manual" 2>&1)
  if [ -n "$warnings" ]; then
    echo "groff warns about the manual page:" >&2
    echo "$warnings" >&2
    failed=1
  fi
fi
exit "$failed"
