#!/usr/bin/env bash
# Runs the load scenarios of Umbervault (uv_bench_server: the real server on 127.0.0.1) and the
# bare libssh peer side by side in one run, each figure on a fresh server process pinned to its
# own cores with the load client pinned to others, and prints the tables with ratios. Every
# server is stopped by its pid; every step is bounded by `timeout`. Loopback only.
#
#   bench/load/run_scenarios.sh BUILD_DIR OUT_DIR [GROUP...]
#       BUILD_DIR holds bench/load/uv_bench_server, uv_bare_server and uv_load; OUT_DIR gets one
#       log per figure and tables.txt. GROUPs (all but memory by default):
#         combat   N players in solo fights (~8 keys/s each) with 50 lobby-key sessions, against
#                  the bare peer with N sessions at the same key rate, for every N of UV_COMBAT_N;
#                  at N = UV_PROFILE_N the server is profiled (profile.sh) during the presses
#         lobby    lobby entry and key cost with R rooms made up front, for every R of UV_ROOMS
#         idle     private memory per idle session at UV_IDLE sessions, with the bare peer, and
#                  the mapping breakdown of the server's memory (smaps_breakdown.py)
#         handshake  the server's CPU per session (login, pty, shell, first screen byte, close) over
#                  UV_CONNECTS (3000) sessions from 8 clients, against the bare peer
#         flood    50 players typing in the lobby, quiet and then during a flood of 64 clients from
#                  16 addresses logging in again and again with the dearest key exchange offered
#                  (the flooding threads on UV_FLOOD_CPUS, 7-10, apart from the players' client)
#         soak     10,000 short games and 1,000 idle TCP connections (UV_SOAK_GAMES, UV_SOAK_IDLE)
#         memory   UV_MEMORY_PLAYERS players for UV_MEMORY_SECONDS (600) in games that come and go
#         paste    20 bystanders' keys quiet and while one client pastes 10 MB after 10 MB, the
#                  server on the first of UV_SERVER_CPUS only (one event loop for all)
#         frame    bench/frame_bench: one fighting player's screen in-process (the key path's
#                  heap allocations per key after warm-up, bytes per key and per player-second)
#
# Environment: UV_TOOLS_DIR (BUILD_DIR): the build whose uv_load and uv_bare_server measure (the
# same instruments for figures of two versions of the server); UV_SERVER_CPUS (0-2) and
# UV_LOAD_CPUS (3-6) for taskset; UV_SECONDS (30) per press figure; UV_PORT (2320) and UV_PORT+1
# for the two servers; UV_NICE (-5): the niceness of servers and load client, ahead of builds
# sharing the machine.
set -u
build=$(realpath "$1")
out=$(mkdir -p "$2" && realpath "$2")
shift 2
groups=${*:-combat lobby handshake flood idle soak frame}
here=$(dirname "$(realpath "$0")")
tools=$(realpath "${UV_TOOLS_DIR:-$build}")
load=$tools/bench/load/uv_load
game=$build/bench/load/uv_bench_server
bare=$tools/bench/load/uv_bare_server
serverCpus=${UV_SERVER_CPUS:-0-2}
loadCpus=${UV_LOAD_CPUS:-3-6}
seconds=${UV_SECONDS:-30}
niceness=${UV_NICE:--5}
gamePort=${UV_PORT:-2320}
barePort=$((gamePort + 1))
work=$(mktemp -d /tmp/uv-scenarios.XXXXXX)

source "$here/servers.sh"
for p in $gamePort $barePort; do
  port_free "$p" || { echo "port $p is taken" >&2; exit 1; }
done

# Starts a server pinned to the server cores under a time limit; sets $server to its pid.
start() {  # port log command...
  local port=$1 log=$2; shift 2
  # making 100,000 rooms takes a while
  start_server "$port" "$log" 600 timeout 1900 nice -n "$niceness" taskset -c "$serverCpus" "$@"
}

stop() { stop_server; }

# Waits up to ten seconds for port to be free (a server stopped last may still hold it).
wait_port() {
  for _ in $(seq 100); do port_free "$1" && return 0; sleep 0.1; done
  echo "port $1 is still taken" >&2
  return 1
}

start_game() {  # [ROOMS]: a fresh server in a fresh working directory
  rm -rf "$work/uv" && mkdir -p "$work/uv" && cd "$work/uv" || return 1
  wait_port "$gamePort" && start "$gamePort" "$work/uv.log" "$game" "$gamePort" 1800 "${1:-0}"
}

start_bare() {
  wait_port "$barePort" && start "$barePort" "$work/bare.log" "$bare" "$barePort" 1800
}

step() {  # log-name, then the uv_load arguments (port and pid filled in)
  local name=$1 mode=$2 port=$3; shift 3
  echo "== $name" | tee "$out/$name.log"
  timeout 1800 nice -n "$niceness" taskset -c "$loadCpus" "$load" "$mode" "$port" "$server" "$@" 2>&1 | tee -a "$out/$name.log"
}

# A press figure over K load processes (K = ceil(COUNT / UV_SHARD_SIZE), 500 by default), each
# with COUNT/K sessions, their press windows started together: one libssh client process holding
# thousands of sessions is itself the bottleneck (its threads queue on the library's locks). An
# argument "A|B" is A for the first shard (and a lone process) and B for the others. The shards'
# lines go to the log prefixed, then their merged "result" lines.
sharded() {  # log-name mode port count arguments...
  local name=$1 mode=$2 port=$3 count=$4; shift 4
  local size=${UV_SHARD_SIZE:-500}
  local k=$(((count + size - 1) / size))
  local first=() rest=() a
  for a in "$@"; do first+=("${a%%|*}"); rest+=("${a##*|}"); done
  if [ "$k" -le 1 ]; then
    step "$name" "$mode" "$port" "$count" "${first[@]}"
    return
  fi
  local sync; sync=$(mktemp -d "$work/sync.XXXXXX")
  echo "== $name ($k load processes)" | tee "$out/$name.log"
  local pids=() i
  for ((i = 0; i < k; i++)); do
    local part=$((count / k + (i < count % k ? 1 : 0)))
    local args=("${rest[@]}")
    [ $i = 0 ] && args=("${first[@]}")
    (UV_LOAD_SHARD="$i/$k" UV_LOAD_SYNC="$sync" timeout 1800 nice -n "$niceness" taskset -c "$loadCpus" \
      "$load" "$mode" "$port" "$server" "$part" "${args[@]}" 2>&1 | sed -u "s/^/shard $i: /" >>"$out/$name.log") &
    pids+=($!)
  done
  wait "${pids[@]}"
  python3 "$here/merge_shards.py" "$sync" "$mode" "$count" | tee -a "$out/$name.log"
}

want() { [[ " $groups " == *" $1 "* ]]; }

if want combat; then
  for n in ${UV_COMBAT_N:-100 400 700 1000 2000}; do
    if start_game; then
      profiler=""
      if [ "$n" = "${UV_PROFILE_N:-1000}" ]; then
        # Profiles the middle of the presses, which start once every player is in a fight.
        "$here/profile.sh" start "$server" "$out/profile-$n"
        (
          for _ in $(seq 1200); do grep -q "players in fights" "$out/combat-uv-$n.log" 2>/dev/null && break; sleep 0.5; done
          sleep 5
          "$here/profile.sh" now >"$out/profile-$n.from"
          sleep $((seconds - 10))
          "$here/profile.sh" now >"$out/profile-$n.to"
        ) &
        profiler=$!
      fi
      sharded "combat-uv-$n" combat $gamePort "$n" "$seconds" "50|0" 8
      # A party that fell shows its result screen, where Tab draws nothing: its keys count as
      # unanswered. The server's log tells how many games ended meanwhile.
      echo "server: $(grep -c ' over: ' "$work/uv.log") games over by the end of the presses" | tee -a "$out/combat-uv-$n.log"
      if [ -n "$profiler" ]; then
        wait "$profiler"
        "$here/profile.sh" report "$out/profile-$n" "$(cat "$out/profile-$n.from")" "$(cat "$out/profile-$n.to")" \
          >"$out/profile-$n.txt" 2>&1
      fi
      stop
    fi
    start_bare && sharded "combat-bare-$n" presses $barePort "$n" "$seconds" 8; stop
  done
fi

if want lobby; then
  for r in ${UV_ROOMS:-0 1000 2000 100000}; do
    sessions=50
    [ "$r" -ge 10000 ] && sessions=${UV_LOBBY_SESSIONS_LARGE:-5}  # a key may cost tens of ms there
    start_game "$r" && step "lobby-uv-$r" presses $gamePort "$sessions" "$seconds" lobby 2.5; stop
  done
  start_bare && step "lobby-bare" presses $barePort 50 "$seconds" 2.5; stop
fi

if want handshake; then
  # A warm-up of 300 sessions first: the host key, the allocator and the caches settle.
  start_game && step warm-uv connect $gamePort 300 8 >/dev/null && step handshake-uv connect $gamePort "${UV_CONNECTS:-3000}" 8
  stop
  start_bare && step warm-bare connect $barePort 300 8 >/dev/null && step handshake-bare connect $barePort "${UV_CONNECTS:-3000}" 8
  stop
  rm -f "$out/warm-uv.log" "$out/warm-bare.log"
fi

if want flood; then
  start_game && UV_FLOOD_CPUS=${UV_FLOOD_CPUS:-7-10} step flood-uv flood $gamePort 50 "$seconds" 64 16 ecdh-sha2-nistp521
  stop
fi

if want idle; then
  n=${UV_IDLE:-1000}
  if start_game; then
    python3 "$here/smaps_breakdown.py" "$server" --save "$work/base.json" >/dev/null
    UV_LOAD_HOLD=20 step "idle-uv-$n" idle $gamePort "$n" &
    loader=$!
    for _ in $(seq 1200); do grep -q "^result scenario=idle" "$out/idle-uv-$n.log" 2>/dev/null && break; sleep 0.5; done
    python3 "$here/smaps_breakdown.py" "$server" "$n" --base "$work/base.json" | tee "$out/idle-uv-$n-breakdown.txt"
    wait $loader
    stop
  fi
  start_bare && step "idle-bare-$n" idle $barePort "$n"; stop
fi

if want soak; then
  start_game && step soak soak $gamePort "${UV_SOAK_GAMES:-10000}" "${UV_SOAK_IDLE:-1000}" 1500; stop
fi

if want memory; then
  start_game && step memory memory $gamePort "${UV_MEMORY_PLAYERS:-400}" "${UV_MEMORY_SECONDS:-600}"; stop
fi

if want paste; then
  allCpus=$serverCpus
  serverCpus=${serverCpus%%[-,]*}
  start_game && step paste-uv paste $gamePort 20 "$seconds" lobby; stop
  start_bare && step paste-bare paste $barePort 20 "$seconds"; stop
  serverCpus=$allCpus
fi

if want frame; then
  echo "== frame" | tee "$out/frame.log"
  timeout 600 nice -n "$niceness" taskset -c "${serverCpus%%[-,]*}" "$build/bench/frame_bench" \
    --benchmark_filter=BM_FightSecond --benchmark_min_time=2 --benchmark_format=json 2>/dev/null >"$work/frame.json"
  python3 - "$work/frame.json" <<'PY' | tee -a "$out/frame.log"
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
print(f"result scenario=frame allocs_per_key={b['allocs_per_key']:.2f} bytes_per_key={b['bytes_per_key']:.1f} "
      f"bytes_per_player_s={b['bytes_per_player_s']:.0f} us_per_player_s={b['real_time'] / 1000:.1f}")
PY
fi

for t in "${wrappers[@]}"; do kill "$t" 2>/dev/null; done
cd "$out" && rm -rf "$work"
python3 "$here/table.py" "$out" | tee "$out/tables.txt"
