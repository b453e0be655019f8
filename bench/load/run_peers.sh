#!/usr/bin/env bash
# Runs the load figures of Umbervault, the bare libssh peer and (when /usr/sbin/sshd is
# installed) OpenSSH with a forced command, one after the other in the same run, over
# loopback. Every server gets a fresh process per figure group and is stopped by its pid; each
# step is bounded by `timeout`.
#
#   bench/load/run_peers.sh BUILD_DIR [SESSIONS] [SECONDS] [GROUPS]
#       BUILD_DIR holds umbervault and bench/load/uv_load, uv_bare_server (a Release build);
#       GROUPS is any of "idle connect keys" (all three by default). A step runs only against a
#       server this script started and that owns the port (a test may hold 2222 for a while).
set -u
build=$(realpath "$1")
sessions=${2:-400}
seconds=${3:-30}
groups=${4:-idle connect keys}
load=$build/bench/load/uv_load
bare=$build/bench/load/uv_bare_server
work=$(mktemp -d /tmp/uv-peers.XXXXXX)

source "$(dirname "$(realpath "$0")")/servers.sh"
for p in 2222 2223 2224; do
  port_free $p || { echo "port $p is taken" >&2; exit 1; }
done

# Starts a server in the background under a time limit; sets $server to its own pid.
start() {
  local log=$1; shift
  start_server "$port" "$log" 50 timeout 900 "$@"
}

stop() { stop_server; }

run_game() {  # a fresh Umbervault in its own working directory
  mkdir -p "$work/uv" && cd "$work/uv" && rm -rf data .ssh
  port=2222
  port_free $port && start "$work/uv.log" "$build/umbervault"
}

run_bare() {
  port=2223
  port_free $port && start "$work/bare.log" "$bare" 2223 900
}

have_sshd=0
if [ -x /usr/sbin/sshd ]; then
  have_sshd=1
  d=$work/sshd
  mkdir -p "$d" /run/sshd && chmod 700 "$d"
  ssh-keygen -q -t ed25519 -N '' -C '' -f "$d/host_ed25519"
  ssh-keygen -q -t ed25519 -N '' -C '' -f "$d/client_ed25519"
  cp "$d/client_ed25519.pub" "$d/authorized_keys"
  cat >"$d/sshd_config" <<EOF
Port 2224
ListenAddress 127.0.0.1
HostKey $d/host_ed25519
PidFile $d/sshd.pid
AuthorizedKeysFile $d/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM yes
ForceCommand $bare --print-screen; exec cat >/dev/null
MaxStartups 500:30:1000
StrictModes no
LogLevel ERROR
EOF
fi

run_sshd() {
  port=2224
  port_free $port && start "$work/sshd.log" /usr/sbin/sshd -D -e -f "$work/sshd/sshd_config"
}

step() {  # label, then the uv_load arguments
  local label=$1; shift
  echo "== $label"
  timeout 600 env ${key:+UV_LOAD_KEY=$key} "$load" "$@"
}

want() { [[ " $groups " == *" $1 "* ]]; }

key=""
if want idle; then
run_game &&
  step "umbervault idle title" idle 2222 "$server" "$sessions"; stop
run_game &&
  step "umbervault idle lobby" idle 2222 "$server" "$sessions" lobby; stop
run_bare &&
  step "bare idle" idle 2223 "$server" "$sessions"; stop
if [ $have_sshd = 1 ]; then
  key=$work/sshd/client_ed25519
  run_sshd &&
    step "openssh idle" idle 2224 "$server" "$sessions"; stop
  key=""
fi
fi

if want connect; then
run_game &&
  step "umbervault connect" connect 2222 "$server" 3000 8; stop
run_bare &&
  step "bare connect" connect 2223 "$server" 3000 8; stop
if [ $have_sshd = 1 ]; then
  key=$work/sshd/client_ed25519
  run_sshd &&
    step "openssh connect" connect 2224 "$server" 200 8; stop
  key=""
fi
fi

if want keys; then
run_game &&
  step "umbervault combat" combat 2222 "$server" "$sessions" "$seconds"; stop
run_game &&
  step "umbervault lobby presses" presses 2222 "$server" "$sessions" "$seconds" lobby; stop
run_bare &&
  step "bare presses" presses 2223 "$server" "$sessions" "$seconds"; stop
if [ $have_sshd = 1 ]; then
  key=$work/sshd/client_ed25519
  run_sshd &&
    step "openssh presses" presses 2224 "$server" "$sessions" "$seconds"; stop
  key=""
fi
fi

for t in "${wrappers[@]}"; do kill "$t" 2>/dev/null; done
rm -rf "$work"
