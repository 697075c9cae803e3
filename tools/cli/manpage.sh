#!/usr/bin/env bash
# Writes the manual page fernix(1) from the tool's own help: `fernix --help`
# gives SYNOPSIS's first line, DESCRIPTION, FILES and EXIT STATUS, and each
# `fernix help COMMAND` its SYNOPSIS lines and one subsection of COMMANDS.
# The help texts are the one source; this only lays them out, word for word.
#   usage: tools/cli/manpage.sh FERNIX OUTPUT
# What it relies on in a help text: paragraphs are separated by an empty
# line; a line indented by two blanks starts a list entry (a term, two or
# more blanks, its text), a line indented further continues the entry; a
# command's help starts with its "usage:" lines; the overview's paragraphs
# that start with "files" and "exit status" are those sections.
set -euo pipefail
fernix="$1"
output="$2"

version="$("$fernix" --version)"
overview="$("$fernix" --help)"
commands="$(awk '/^commands:$/ { inside = 1; next } inside && /^$/ { exit } inside { print $1 }' <<<"$overview")"
[ -n "$commands" ] || { echo "manpage.sh: no command list in 'fernix --help'" >&2; exit 1; }

# Text as roff prints it literally: backslash, minus, quotes and the
# characters groff would turn into others, and a leading dot.
escape() {
  sed 's/\\/\\e/g; s/-/\\-/g; s/'"'"'/\\(aq/g; s/`/\\(ga/g; s/\^/\\(ha/g; s/~/\\(ti/g; s/^\./\\\&./'
}

# The overview's paragraphs whose first line matches the regular
# expression, or, with -v, those that do not.
paragraphs() {
  awk -v pattern="$2" -v invert="$1" 'BEGIN { RS = "" } { if ((($0 ~ pattern) ? 1 : 0) != invert) print $0 "\n" }' <<<"$overview"
}

# Help text on stdin (paragraphs, list entries) to man(7) requests.
to_roff() {
  escape | awk '
    function flush() {
      if (term != "") { print ".TP"; print "\\fB" term "\\fR"; if (body != "") print body }
      term = ""; body = ""
    }
    /^$/ { flush(); open = 0; next }
    /^  [^ ]/ {
      flush()
      line = substr($0, 3)
      if (match(line, /   */)) { term = substr(line, 1, RSTART - 1); body = substr(line, RSTART + RLENGTH) }
      else { term = line; body = "" }
      next
    }
    /^   / && term != "" { line = $0; sub(/^ +/, "", line); body = (body == "" ? line : body "\n" line); next }
    { flush(); if (!open) { print ".PP"; open = 1 } print }
    END { flush() }'
}

{
  echo '.\" fernix(1), made by tools/cli/manpage.sh from the tool'"'"'s --help texts: edit those, not this.'
  echo ".TH FERNIX 1 \"\" \"$version\" \"User Commands\""
  echo ".nh"
  echo ".ad l"
  echo ".SH NAME"
  echo 'fernix \- the fernix transaction and cipher library from a shell'
  echo ".SH SYNOPSIS"
  echo ".nf"
  awk 'NR == 1 { sub(/^usage: /, ""); print }' <<<"$overview" | escape | sed 's/^fernix/\\fBfernix\\fR/'
  for command in $commands; do
    # "usage: " is 7 columns: continuation lines keep their place under it.
    "$fernix" help "$command" | awk '/^$/ { exit } { sub(/^(usage: |       )/, ""); print }' | escape |
      sed "s/^fernix $command/\\\\fBfernix $command\\\\fR/"
  done
  echo ".fi"
  echo ".SH DESCRIPTION"
  paragraphs 1 '^(usage:|files|exit status)' | to_roff
  echo ".SH COMMANDS"
  for command in $commands; do
    echo ".SS $command"
    "$fernix" help "$command" | awk 'BEGIN { RS = "" } NR > 1 { print $0 "\n" }' | to_roff
  done
  echo ".SH FILES"
  paragraphs 0 '^files' | to_roff
  echo ".SH \"EXIT STATUS\""
  paragraphs 0 '^exit status' | to_roff
} >"$output.tmp"
mv "$output.tmp" "$output"
