#!/usr/bin/env bash
# Profiles a running server for a while with perf and prints where its CPU goes: the shares of
# the kernel, libcrypto, libssh, malloc (glibc's allocator and operator new/delete) and the
# server's own code, then the top symbols. perf samples the cores the server is pinned to (one
# event per core: per-thread events stall a server of thousands of threads) and the report keeps
# the samples of the server's threads, listed from /proc before and after.
#
#   bench/load/profile.sh PID SECONDS OUT_PREFIX [CPUS]
#       writes OUT_PREFIX.data (perf record at 997 Hz on CPUS, default UV_SERVER_CPUS or 0-2)
#       and prints the report of PID's threads.
set -eu
pid=$1
seconds=$2
prefix=$3
cpus=${4:-${UV_SERVER_CPUS:-0-2}}
here=$(dirname "$(realpath "$0")")
tids() { ls "/proc/$pid/task" 2>/dev/null; }
before=$(tids)
perf record -F 997 -a -C "$cpus" --proc-map-timeout 60000 -o "$prefix.data" -- sleep "$seconds" 2>&1 | grep -v "^\[ perf record" || true
list=$( (echo "$before"; tids) | sort -un | paste -sd, -)
perf report -i "$prefix.data" --tid "$list" --percentage relative --stdio --no-children --sort dso,sym \
  -F overhead,dso,sym 2>/dev/null | python3 "$here/profile_shares.py"
