#!/usr/bin/env bash
# Runs the shell blocks of a README as a reader pastes them into one
# terminal: the blocks whose fence follows a line "<!-- runnable -->", one
# after another in one shell (a cd or a variable of one block holds in the
# next), in an empty directory, BIN_DIR first on PATH.
#   usage: readme_blocks.sh README.md BIN_DIR
# The shell runs under bash -e -o pipefail: a failing command fails the run.
# After each block, every process the block started must have ended: one
# still running (a server left in the background, with the ports it
# listens on) fails the run and is stopped. Processes are known by a mark
# in their environment, so one that left the session is found too.
set -u
readme="$1"
bin_dir="$(realpath "$2")"
work="$(mktemp -d)"
driver_pid=""
cleanup() {
  [ -n "$driver_pid" ] && kill -TERM -- "-$driver_pid" 2>/dev/null
  for pid in $(marked_processes); do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
mark="FERNIX_README_RUN=$$-$RANDOM$RANDOM"

# Processes carrying this run's mark, the shell itself excepted.
marked_processes() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid="${environ#/proc/}"
    pid="${pid%/environ}"
    [ "$pid" = "$driver_pid" ] && continue
    tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "$mark" && echo "$pid"
  done
}

# The TCP ports a process listens on, as ADDRESS:PORT words.
listening_ports() {
  local inodes sl local_address remote state rest inode address port
  inodes=" $(ls -l "/proc/$1/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\]$/\1/p' | tr '\n' ' ')"
  [ "$inodes" != " " ] || return 0
  while read -r sl local_address remote state _ _ _ _ _ inode rest; do
    [ "$state" = 0A ] && [[ "$inodes" == *" $inode "* ]] || continue
    address="${local_address%:*}"
    port=$((16#${local_address#*:}))
    if [ "${#address}" -eq 8 ]; then
      address="$((16#${address:6:2})).$((16#${address:4:2})).$((16#${address:2:2})).$((16#${address:0:2}))"
    else
      address="[$address]"
    fi
    printf '%s:%d ' "$address" "$port"
  done < <(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null)
}

awk -v dir="$work" '
  /^<!-- runnable -->[[:space:]]*$/ { armed = 1; next }
  armed && /^```(sh|bash)[[:space:]]*$/ { ++count; file = dir "/block" count ".sh"; inside = 1; armed = 0; printf "" >file; next }
  inside && /^```[[:space:]]*$/ { inside = 0; close(file); next }
  inside { print >file }
  { armed = 0 }
  END { print count + 0 >(dir "/count") }' "$readme"
blocks="$(cat "$work/count")"
[ "$blocks" -gt 0 ] || { echo "FAIL: no runnable block in $readme (the marker must precede a sh fence)"; exit 1; }

# The shell: each block as one group, then "done N" to this script and a
# wait for its "go". The pipes are opened by name, so no process a block
# starts holds the one this script reads.
{
  echo "exec 9<\"$work/go\""
  echo 'trap '\''echo "exit $readme_block $?" >"'"$work/done"'"'\'' EXIT'
  for block in $(seq "$blocks"); do
    echo "readme_block=$block"
    echo "echo \"--- README block $block:\"; cat \"$work/block$block.sh\"; echo '--- output:'"
    echo '{'
    cat "$work/block$block.sh"
    echo '} 9<&-'
    echo "echo \"done $block\" >\"$work/done\"; read -r readme_go <&9"
  done
} >"$work/driver.sh"

mkfifo "$work/done" "$work/go"
# Held open both ways here, so that neither end ever waits for the other.
exec 5<>"$work/done" 6<>"$work/go"
mkdir "$work/scratch"
cd "$work/scratch" || exit 1
env PATH="$bin_dir:$PATH" "$mark" setsid bash -e -o pipefail "$work/driver.sh" </dev/null 5<&- 6>&- &
driver_pid=$!

failures=0
passed=0
while :; do
  if ! read -r -t 1 what block status <&5; then
    kill -0 "$driver_pid" 2>/dev/null && continue
    break
  fi
  if [ "$what" = exit ]; then
    if [ "$status" -ne 0 ]; then
      echo "FAIL: README block $block: a command exited with status $status"
      failures=$((failures + 1))
    fi
    break
  fi
  left=""
  stopped=()
  for pid in $(marked_processes); do
    left+=$'\n'"  pid $pid: $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
    ports="$(listening_ports "$pid")"
    [ -n "$ports" ] && left+="(listening on ${ports% })"
    kill -TERM "$pid" 2>/dev/null
    stopped+=("$pid")
  done
  # Stopped before the next block starts: 5 s to end, then killed.
  for pid in "${stopped[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null; fi
  done
  if [ -n "$left" ]; then
    echo "FAIL: README block $block leaves running what it started:$left"
    failures=$((failures + 1))
  else
    echo "README block $block passed"
    passed=$((passed + 1))
  fi
  echo go >&6
done
wait "$driver_pid"
driver_pid=""
[ "$passed" -eq "$blocks" ] || [ "$failures" -gt 0 ] || { echo "FAIL: the shell ended after $passed of $blocks blocks"; failures=1; }
[ "$failures" -eq 0 ] && echo "all $blocks README blocks passed"
exit $((failures > 0))
