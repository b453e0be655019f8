#!/usr/bin/env python3
"""Where a process's private memory is, by kind of mapping, from /proc/PID/smaps.

    smaps_breakdown.py PID [SESSIONS] [--save FILE] [--base FILE]

Kinds: thread stacks (an anonymous mapping right above a guard page, by size), glibc malloc
arenas (64 MiB reservations of the non-main arenas), the main heap (brk), other anonymous
mappings (large allocations served by mmap), and file mappings (libraries' data). With SESSIONS,
each kind is also shown per session; --base subtracts an earlier --save of the same process."""
import json
import re
import sys

HEAD = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ (\d+)\s*(.*)$")
ARENA = 64 << 20


def mappings(pid):
    maps = []
    cur = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            m = HEAD.match(line)
            if m:
                cur = {"start": int(m.group(1), 16), "end": int(m.group(2), 16), "perms": m.group(3),
                       "inode": int(m.group(4)), "path": m.group(5).strip()}
                maps.append(cur)
                continue
            key, _, rest = line.partition(":")
            if cur is not None and rest.strip().endswith("kB"):
                cur[key] = int(rest.split()[0])
    return maps


def classify(maps):
    kinds = {}
    for i, m in enumerate(maps):
        size = m["end"] - m["start"]
        prev = maps[i - 1] if i > 0 else None
        nxt = maps[i + 1] if i + 1 < len(maps) else None
        path = m["path"]
        if path == "[heap]":
            k = "main heap (brk)"
        elif path == "[stack]":
            k = "main thread stack"
        elif path.startswith("["):
            k = "other " + path
        elif path:
            k = "file mappings (libraries, data)"
        elif m["perms"].startswith("---"):
            k = "guard and reserved (no access)"
        elif m["start"] % ARENA == 0 and nxt is not None and nxt["perms"].startswith("---") and \
                not nxt["path"] and nxt["end"] - m["start"] == ARENA:
            k = "malloc arenas (non-main)"
        elif m["start"] % ARENA == 0 and size == ARENA:
            k = "malloc arenas (non-main)"
        elif prev is not None and prev["perms"].startswith("---") and prev["end"] == m["start"] and \
                prev["end"] - prev["start"] <= 64 << 10 and not prev["path"]:
            k = f"thread stacks of {(size + (prev['end'] - prev['start'])) >> 10} KiB"
        else:
            k = "other anonymous (mmap'd blocks)"
        d = kinds.setdefault(k, {"count": 0, "Rss": 0, "Private_Dirty": 0, "Private_Clean": 0, "Size": 0})
        d["count"] += 1
        for key in ("Rss", "Private_Dirty", "Private_Clean", "Size"):
            d[key] += m.get(key, 0)
    return kinds


def main():
    args = sys.argv[1:]
    save = base = None
    if "--save" in args:
        i = args.index("--save"); save = args[i + 1]; del args[i:i + 2]
    if "--base" in args:
        i = args.index("--base"); base = args[i + 1]; del args[i:i + 2]
    pid = int(args[0])
    sessions = int(args[1]) if len(args) > 1 else 0
    kinds = classify(mappings(pid))
    if save:
        with open(save, "w") as f:
            json.dump(kinds, f)
    before = {}
    if base:
        with open(base) as f:
            before = json.load(f)
    print(f"private memory of pid {pid} by kind of mapping" + (" (minus the baseline)" if base else "") +
          (f", per session of {sessions}" if sessions else ""))
    print(f"  {'kind':40s} {'maps':>6s} {'RSS KiB':>10s} {'priv dirty KiB':>15s} {'priv clean':>11s}" +
          (f" {'dirty/session':>14s}" if sessions else ""))
    total = 0
    for k in sorted(set(kinds) | set(before), key=lambda k: -(kinds.get(k, {}).get("Private_Dirty", 0))):
        d = kinds.get(k, {"count": 0, "Rss": 0, "Private_Dirty": 0, "Private_Clean": 0})
        b = before.get(k, {"count": 0, "Rss": 0, "Private_Dirty": 0, "Private_Clean": 0})
        dirty = d["Private_Dirty"] - b["Private_Dirty"]
        total += dirty
        if d["Private_Dirty"] == 0 and b["Private_Dirty"] == 0 and d["Rss"] == 0:
            continue
        line = f"  {k:40s} {d['count'] - b['count']:6d} {d['Rss'] - b['Rss']:10d} {dirty:15d} " \
               f"{d['Private_Clean'] - b['Private_Clean']:11d}"
        if sessions:
            line += f" {dirty / sessions:14.1f}"
        print(line)
    print(f"  {'all':40s} {'':6s} {'':10s} {total:15d}" + (f" {'':11s} {total / sessions:14.1f}" if sessions else ""))


main()
