# Shared by the run_*.sh scripts (sourced): starting and stopping one server at a time.
# start_server sets $server to the server's pid and keeps its time-limit wrapper in $wrappers,
# which the caller kills on the way out.
wrappers=()
server=""

port_free() { ! ss -ltnH "sport = :$1" | grep -q .; }

# start_server PORT LOG TRIES COMMAND...: runs COMMAND (a `timeout` wrapper around the server,
# which execs into it) in the background and waits TRIES tenths of a second for its child to
# listen on PORT.
start_server() {
  local port=$1 log=$2 tries=$3; shift 3
  "$@" >"$log" 2>&1 &
  local t=$!
  wrappers+=("$t")
  server=""
  for _ in $(seq "$tries"); do
    server=$(pgrep -P "$t" | head -1)
    [ -n "$server" ] && ss -ltnpH "sport = :$port" | grep -q "pid=$server," && return 0
    sleep 0.1
  done
  echo "server did not start: $*" >&2
  cat "$log" >&2
  return 1
}

# Stops the server started last (SIGTERM, then SIGKILL after ten seconds).
stop_server() {
  [ -n "$server" ] || return 0
  kill "$server" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || { server=""; return 0; }; sleep 0.1; done
  kill -9 "$server" 2>/dev/null
  server=""
}
