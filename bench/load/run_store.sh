#!/usr/bin/env bash
# The store's figures in one run: a bystander's key latency, quiet and while many profiles or
# runs are stored at once, with every fsync slowed to UV_FSYNC_DELAY_MS (50) by a preloaded shim.
#   1. over SSH: uv_bench_server (the shim preloaded) and the bare libssh peer, each pinned to
#      UV_SERVER_CPUS with the load client on UV_LOAD_CPUS: 20 bystanders in the lobby, then
#      500 new keys pressing Enter at once (uv_load profiles);
#   2. in one process (uv_store_loop, pinned to UV_SERVER_CPUS): a loop's bystander while 500
#      profiles or 200 runs are stored, by the store's thread and, for reference, by the loop
#      itself, with the shim and with the store's transaction hook.
#   bench/load/run_store.sh BUILD_DIR OUT_DIR
set -u
build=$(realpath "$1")
out=$(mkdir -p "$2" && realpath "$2")
here=$(dirname "$(realpath "$0")")
serverCpus=${UV_SERVER_CPUS:-0-2}
loadCpus=${UV_LOAD_CPUS:-3-6}
seconds=${UV_SECONDS:-15}
port=${UV_PORT:-2330}
niceness=${UV_NICE:--5}  # servers and load ahead of builds sharing the machine
shim=$build/bench/libuv_slow_fsync.so
export UV_FSYNC_DELAY_MS=${UV_FSYNC_DELAY_MS:-50}
work=$(mktemp -d "${UV_WORK:-$PWD}/uv-store-bench.XXXXXX")  # a real disk, not a tmpfs
source "$here/servers.sh"
trap 'stop_server; for w in "${wrappers[@]}"; do kill "$w" 2>/dev/null; done; rm -rf "$work"' EXIT
port_free "$port" || { echo "port $port is taken" >&2; exit 1; }

run_load() {  # name, then uv_load arguments after PORT PID
  local name=$1; shift
  echo "== $name" | tee "$out/$name.log"
  timeout 600 nice -n "$niceness" taskset -c "$loadCpus" "$build/bench/load/uv_load" profiles "$port" "$server" "$@" 2>&1 | tee -a "$out/$name.log"
}

mkdir -p "$work/uv" && cd "$work/uv" || exit 1
start_server "$port" "$work/uv.log" 300 timeout 900 nice -n "$niceness" env LD_PRELOAD="$shim" taskset -c "$serverCpus" \
  "$build/bench/load/uv_bench_server" "$port" 800 && run_load ssh-umbervault 20 "$seconds" 500
stop_server
start_server "$port" "$work/bare.log" 300 timeout 900 nice -n "$niceness" taskset -c "$serverCpus" \
  "$build/bench/load/uv_bare_server" "$port" 800 && run_load ssh-bare 20 "$seconds" 500 bare
stop_server

for what in "profiles 500" "runs 200"; do
  set -- $what
  for path in "" sync; do
    name=loop-$1-${path:-thread}
    echo "== $name (hook 50 ms)" | tee "$out/$name.log"
    timeout 600 nice -n "$niceness" taskset -c "$serverCpus" "$build/bench/uv_store_loop" "$work/db" "$1" "$2" 50 $path 2>&1 | tee -a "$out/$name.log"
    echo "== $name-shim (fsync +${UV_FSYNC_DELAY_MS} ms)" | tee "$out/$name-shim.log"
    timeout 600 nice -n "$niceness" env LD_PRELOAD="$shim" taskset -c "$serverCpus" "$build/bench/uv_store_loop" "$work/db" "$1" "$2" 0 $path 2>&1 |
      tee -a "$out/$name-shim.log"
  done
done
grep -H "^result" "$out"/*.log | sed "s|^$out/||" > "$out/results.txt"
