# Sourced by the scripts that start `fernix serve` in the background.
# serve_port FILE: prints the port from serve's "listening on 127.0.0.1:PORT"
# line in FILE once it appears; fails after about 10 s without it.
serve_port() {
  local port=""
  for _ in $(seq 100); do
    # The file may not be there yet: the shell makes it in the server's
    # process, after the fork.
    [ -f "$1" ] && port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1")"
    [ -n "$port" ] && { echo "$port"; return 0; }
    sleep 0.1
  done
  return 1
}

# serve_scratch: a new scratch directory in $work and an empty $server_pid;
# at exit the server named there (if any) is stopped and the directory removed.
serve_scratch() {
  work="$(mktemp -d)"
  server_pid=""
  trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
}
