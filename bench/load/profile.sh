#!/usr/bin/env bash
# Profiles a server with perf and prints where its CPU goes in a window of time: the shares of
# the kernel, libcrypto, libssh, malloc (glibc's allocator and operator new/delete) and the
# server's own code, then the top symbols. perf attaches while the server has few threads (its
# events are inherited by every thread started later: per-thread events or /proc synthesis for
# thousands of threads stall the server), samples each thread every millisecond of its CPU time
# (a fixed period: frequency mode undersamples threads that run briefly) and stamps samples with
# CLOCK_MONOTONIC.
#
#   bench/load/profile.sh start PID OUT_PREFIX      starts perf on PID in the background
#   bench/load/profile.sh now                       the CLOCK_MONOTONIC time, in seconds
#   bench/load/profile.sh report OUT_PREFIX FROM TO stops perf and prints the window's report
set -eu
here=$(dirname "$(realpath "$0")")
case $1 in
start)
  perf record -q -e cpu-clock -c 1000000 -k CLOCK_MONOTONIC -p "$2" -o "$3.data" >/dev/null 2>&1 &
  echo $! >"$3.pid"
  sleep 1  # attached before the caller goes on
  ;;
now)
  python3 -c 'import time; print(f"{time.monotonic():.3f}")'
  ;;
report)
  perfPid=$(cat "$2.pid")
  kill -INT "$perfPid" 2>/dev/null || true
  for _ in $(seq 300); do kill -0 "$perfPid" 2>/dev/null || break; sleep 0.1; done
  perf report -i "$2.data" --time "$3,$4" --stdio --no-children --sort dso,sym -F overhead,dso,sym 2>/dev/null |
    python3 "$here/profile_shares.py"
  ;;
*)
  echo "usage: profile.sh start PID OUT_PREFIX | now | report OUT_PREFIX FROM TO" >&2
  exit 2
  ;;
esac
