#!/usr/bin/env bash
# Profiles a running server for a while with perf and prints where its CPU goes: the shares of
# the kernel, libcrypto, libssh, malloc (glibc's allocator and operator new/delete) and the
# server's own code, then the top symbols. One event per thread (per-CPU events for thousands of
# threads run out of descriptors) with small ring buffers.
#
#   bench/load/profile.sh PID SECONDS OUT_PREFIX
#       writes OUT_PREFIX.data (perf record of PID's threads at 997 Hz) and prints the report.
set -eu
pid=$1
seconds=$2
prefix=$3
here=$(dirname "$(realpath "$0")")
perf record --per-thread -m 8 -F 997 -p "$pid" -o "$prefix.data" -- sleep "$seconds" 2>&1 | grep -v "^\[ perf record" || true
perf report -i "$prefix.data" --stdio --no-children --sort dso,sym -F overhead,dso,sym 2>/dev/null |
  python3 "$here/profile_shares.py"
