#!/usr/bin/env python3
"""Reads `perf report --stdio --no-children --sort dso,sym -F overhead,dso,sym` on stdin and
prints the shares of the kernel, libcrypto, libssh, malloc, libc's locks, the server's own code
and the rest, then the 30 heaviest symbols."""
import re
import sys

MALLOC = re.compile(r"^(_int_malloc|_int_free|_int_realloc|_int_memalign|malloc|free|cfree|realloc|calloc|"
                    r"malloc_consolidate|unlink_chunk|tcache_\w+|__libc_(malloc|free|calloc|realloc)|"
                    r"operator new|operator delete|__malloc_\w+|arena_get2|sysmalloc|alloc_perturb|"
                    r"_dl_\w*alloc)\b")


def kind(dso, sym):
    name = re.sub(r"(@.*|\(.*)$", "", sym).strip()
    if dso.startswith("[kernel") or dso == "[unknown]" and sym.startswith("0xffff"):
        return "kernel"
    if MALLOC.match(name):
        return "malloc"
    if "libcrypto" in dso:
        return "libcrypto"
    if "libssh" in dso:
        return "libssh"
    if dso in ("uv_bench_server", "umbervault"):
        return "own code"
    if (dso.startswith("libc.so") or dso.startswith("libc-")) and re.match(r"^(__)?pthread_|^__GI___pthread|^__futex|^__condvar", name):
        return "libc locks (pthread_*)"
    if dso.startswith("libc.so") or dso.startswith("libc-"):
        return "libc (other)"
    if "libstdc++" in dso:
        return "libstdc++ (other)"
    return "other: " + dso


def main():
    shares = {}
    rows = []
    for line in sys.stdin:
        m = re.match(r"^\s*([\d.]+)%\s+(\S+)\s+\[[.kg]\]\s+(.*)$", line)
        if not m:
            continue
        pct, dso, sym = float(m.group(1)), m.group(2), m.group(3).strip()
        k = kind(dso, sym)
        shares[k] = shares.get(k, 0.0) + pct
        rows.append((pct, dso, sym))
    print("CPU share by part (self time):")
    for k, v in sorted(shares.items(), key=lambda kv: -kv[1]):
        if v >= 0.05:
            print(f"  {v:6.2f} %  {k}")
    print("heaviest symbols:")
    for pct, dso, sym in sorted(rows, reverse=True)[:30]:
        print(f"  {pct:6.2f} %  {dso:22.22s} {sym[:100]}")


try:
    main()
except BrokenPipeError:
    pass
