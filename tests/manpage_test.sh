#!/usr/bin/env bash
# The manual page against the tool it describes: groff renders it without a
# warning; every paragraph, list entry and usage line of `fernix --help` and
# of each command's help is in the rendered page word for word; each
# command's help names exactly the options its parser takes (the parser's
# list comes from the message that refuses an unknown option).
#   usage: manpage_test.sh FERNIX MANPAGE
set -u
fernix="$1"
manpage="$2"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
squeeze() { tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }

warnings="$(groff -man -ww -z "$manpage" 2>&1)"
[ -z "$warnings" ] || fail "groff warns about the page: $warnings"
rendered=" $(groff -man -Tutf8 -P-cbou "$manpage" 2>/dev/null | squeeze) "

# Each paragraph of a help text (usage lines one by one) must be in the page.
expect_paragraphs() {
  local what="$1" text="$2" paragraph
  while IFS= read -r -d '' paragraph; do
    if [[ "$paragraph" == "usage: "* ]]; then
      while IFS= read -r line; do
        line="$(sed 's/^usage: //' <<<"$line" | squeeze)"
        [[ "$rendered" == *" $line "* ]] || fail "$what: usage line not in the page: $line"
      done <<<"$paragraph"
      continue
    fi
    paragraph="$(squeeze <<<"$paragraph")"
    [[ "$rendered" == *" $paragraph "* ]] || fail "$what: paragraph not in the page: $paragraph"
  done < <(awk 'BEGIN { RS = ""; ORS = "\0" } { print }' <<<"$text")
}

overview="$("$fernix" --help)"
expect_paragraphs "fernix --help" "$overview"
commands="$(awk '/^commands:$/ { inside = 1; next } inside && /^$/ { exit } inside { print $1 }' <<<"$overview")"
[ "$(wc -w <<<"$commands")" -ge 10 ] || fail "the overview lists fewer than ten commands: $commands"
for command in $commands; do
  help="$("$fernix" help "$command")"
  expect_paragraphs "fernix help $command" "$help"
  grep -qxF ".SS $command" "$manpage" || fail "no subsection for $command"

  documented="$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | grep -vx -- --help | sort -u | tr '\n' ' ')"
  refusal="$("$fernix" "$command" --not-an-option 2>&1 >/dev/null)"
  taken="$(sed -n "s/.* ($command takes \(.*\)) .*/\1/p" <<<"$refusal")"
  [ -n "$taken" ] || { fail "$command: no option list in the refusal: $refusal"; continue; }
  [ "$taken" = "no options" ] && taken=""
  taken="$(tr ',' '\n' <<<"$taken" | tr -d ' ' | sed '/^$/d' | sort -u | tr '\n' ' ')"
  [ "$documented" = "$taken" ] || fail "$command: the help names '$documented', the parser takes '$taken'"
done

[ "$failures" -eq 0 ] && echo "the manual page says what --help says"
exit $((failures > 0))
