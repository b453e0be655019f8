#!/usr/bin/env bash
# A player's login time (connect, key exchange, password, pty and shell, first screen) on the
# game server while its front door is flooded, beside the quiet figure and the bare libssh
# peer's quiet figure, in one run: each figure on a fresh server pinned to its own cores, the
# flood and the player pinned to others. Loopback only; every server stopped by its pid.
#
#   bench/load/run_floods.sh BUILD_DIR OUT_DIR
#
# Environment: UV_SERVER_CPUS (0-2), UV_LOAD_CPUS (3-6), UV_SECONDS (30) per figure, UV_PORT
# (2340) and UV_PORT+1, UV_NICE (-5).
set -u
build=$(realpath "$1")
out=$(mkdir -p "$2" && realpath "$2")
here=$(dirname "$(realpath "$0")")
flood=$build/bench/load/uv_flood
game=$build/bench/load/uv_bench_server
bare=$build/bench/load/uv_bare_server
serverCpus=${UV_SERVER_CPUS:-0-2}
loadCpus=${UV_LOAD_CPUS:-3-6}
seconds=${UV_SECONDS:-30}
niceness=${UV_NICE:--5}
gamePort=${UV_PORT:-2340}
barePort=$((gamePort + 1))
work=$(mktemp -d /tmp/uv-floods.XXXXXX)
title="A Co-op Roguelike Adventure"
bareText="[Enter] Start"

source "$here/servers.sh"
trap 'stop_server; kill "${wrappers[@]}" 2>/dev/null; rm -rf "$work"' EXIT

run() {  # name port text mode
  echo "== $1" | tee "$out/$1.log"
  timeout 300 nice -n "$niceness" taskset -c "$loadCpus" "$flood" "$2" "$3" "$4" "$seconds" 2>&1 | tee -a "$out/$1.log"
}

game_figure() {  # name mode: a fresh game server in a fresh directory
  rm -rf "$work/uv" && mkdir -p "$work/uv" && cd "$work/uv" || return 1
  port_free "$gamePort" || { echo "port $gamePort is taken" >&2; return 1; }
  start_server "$gamePort" "$out/$1.server.log" 600 timeout 600 nice -n "$niceness" taskset -c "$serverCpus" "$game" "$gamePort" 500 || return 1
  run "$1" "$gamePort" "$title" "$2"
  stop_server
}

port_free "$barePort" || { echo "port $barePort is taken" >&2; exit 1; }
start_server "$barePort" "$out/bare.server.log" 600 timeout 600 nice -n "$niceness" taskset -c "$serverCpus" "$bare" "$barePort" 500
run bare_quiet "$barePort" "$bareText" quiet
stop_server
game_figure game_quiet quiet
game_figure game_loggedin loggedin
game_figure game_slowloris slowloris

# The table: each figure's median and p90, and its ratio to the game server's quiet figure.
python3 - "$out" <<'PY' | tee "$out/tables.txt"
import re, sys, pathlib
out = pathlib.Path(sys.argv[1])
rows = {}
extra = {}
for name in ["bare_quiet", "game_quiet", "game_loggedin", "game_slowloris"]:
    for line in (out / f"{name}.log").read_text().splitlines():
        if not line.startswith("result "):
            continue
        kv = dict(p.split("=", 1) for p in line.split()[1:])
        if "median_ms" in kv:
            rows[name] = kv
        else:
            extra.setdefault(name, []).append(kv)
q = float(rows["game_quiet"]["median_ms"]), float(rows["game_quiet"]["p90_ms"])
print(f"{'figure':16} {'logins':>6} {'refused':>7} {'last refused s':>14} {'median ms':>10} {'p90 ms':>8} {'max ms':>8} {'median/quiet':>12} {'p90/quiet':>9}")
for name, kv in rows.items():
    m, p = float(kv["median_ms"]), float(kv["p90_ms"])
    print(f"{name:16} {kv['logins']:>6} {kv['refused']:>7} {kv['last_refused_s']:>14} {m:10.2f} {p:8.2f} {float(kv['max_ms']):8.2f} {m / q[0]:12.2f} {p / q[1]:9.2f}")
for name, lines in extra.items():
    for kv in lines:
        print(name, " ".join(f"{k}={v}" for k, v in kv.items()))
PY
