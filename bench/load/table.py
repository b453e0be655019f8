#!/usr/bin/env python3
"""Builds the side-by-side tables (this server against the bare libssh peer, with ratios) from
the "result" lines in the logs of run_scenarios.sh.

    table.py OUT_DIR"""
import glob
import os
import sys


def results(out):
    rows = []
    for path in sorted(glob.glob(os.path.join(out, "*.log"))):
        name = os.path.basename(path)[:-4]
        with open(path) as f:
            for line in f:
                if line.startswith("result "):
                    r = dict(kv.split("=", 1) for kv in line.split()[1:] if "=" in kv)
                    r["log"] = name
                    rows.append(r)
    return rows


def num(r, key):
    try:
        return float(r[key])
    except (KeyError, TypeError, ValueError):
        return float("nan")


def ratio(a, b):
    return f"{a / b:.2f}x" if b and b == b and a == a else "-"


def find(rows, **want):
    for r in rows:
        if all(r.get(k) == v for k, v in want.items()):
            return r
    return None


def main():
    out = sys.argv[1]
    rows = results(out)
    ns = sorted({int(r["log"].rsplit("-", 1)[1]) for r in rows if r["log"].startswith("combat-")})
    if ns:
        print("Players in combat (~8 keys/s each, 50 lobby-key sessions beside them) against the bare libssh peer")
        print("(N sessions, same key rate); key -> next output in ms; cores = server CPU seconds per second")
        print("| N | p50 | p99 | bare p99 | p99 ratio | cores | bare cores | cores ratio | lobby-key p99 | "
              "RSS MiB | threads | bytes/player-s | keys/s | unanswered | games ended |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for n in ns:
            c = find(rows, log=f"combat-uv-{n}", group="combat") or {}
            lk = find(rows, log=f"combat-uv-{n}", group="lobby-keys") or {}
            b = find(rows, log=f"combat-bare-{n}") or {}
            print(f"| {n} | {num(c, 'p50_ms'):.2f} | {num(c, 'p99_ms'):.2f} | {num(b, 'p99_ms'):.2f} | "
                  f"{ratio(num(c, 'p99_ms'), num(b, 'p99_ms'))} | {num(c, 'cores'):.2f} | {num(b, 'cores'):.2f} | "
                  f"{ratio(num(c, 'cores'), num(b, 'cores'))} | {num(lk, 'p99_ms'):.2f} | {num(c, 'rss_mib'):.0f} | "
                  f"{c.get('threads', '-')} | {num(c, 'bytes_per_s'):.0f} | {num(c, 'keys_per_s'):.2f} | "
                  f"{c.get('unanswered', '-')} | {c.get('ended', '-')} |")
        print()
    rs = sorted({int(r["log"].rsplit("-", 1)[1]) for r in rows if r["log"].startswith("lobby-uv-")})
    if rs:
        bare = find(rows, log="lobby-bare") or {}
        zero = find(rows, log=f"lobby-uv-{rs[0]}", scenario="lobby") or {}
        print("Lobby with R rooms: the lobby's entry (Enter on the title to its last line) and a key in its code")
        print(f"entry; server CPU per key against R = {rs[0]} and against the bare peer's answer to a key")
        print("| R | entry p50 ms | entry p99 ms | key p50 ms | key p99 ms | CPU us/key | vs R=0 | vs bare | RSS MiB |")
        print("|---|---|---|---|---|---|---|---|---|")
        for r in rs:
            e = find(rows, log=f"lobby-uv-{r}", scenario="lobby-entry") or {}
            k = find(rows, log=f"lobby-uv-{r}", scenario="lobby") or {}
            print(f"| {r} | {num(e, 'p50_ms'):.2f} | {num(e, 'p99_ms'):.2f} | {num(k, 'p50_ms'):.3f} | "
                  f"{num(k, 'p99_ms'):.3f} | {num(k, 'cpu_us_per_key'):.0f} | "
                  f"{ratio(num(k, 'cpu_us_per_key'), num(zero, 'cpu_us_per_key'))} | "
                  f"{ratio(num(k, 'cpu_us_per_key'), num(bare, 'cpu_us_per_key'))} | {num(k, 'rss_mib'):.0f} |")
        print(f"| bare peer | | | {num(bare, 'p50_ms'):.3f} | {num(bare, 'p99_ms'):.3f} | "
              f"{num(bare, 'cpu_us_per_key'):.0f} | | | {num(bare, 'rss_mib'):.0f} |")
        print()
    hu = find(rows, log="handshake-uv", scenario="connect")
    if hu:
        hb = find(rows, log="handshake-bare", scenario="connect") or {}
        print("Sessions opened back to back by 8 clients (login, pty, shell, first screen byte, close)")
        print("| server | sessions/s | connect-to-first-byte p50 ms | p99 ms | server CPU ms/session | vs bare |")
        print("|---|---|---|---|---|---|")
        for label, r in (("umbervault", hu), ("bare peer", hb)):
            print(f"| {label} | {num(r, 'per_s'):.0f} | {num(r, 'p50_ms'):.2f} | {num(r, 'p99_ms'):.2f} | "
                  f"{num(r, 'cpu_ms'):.3f} | {ratio(num(r, 'cpu_ms'), num(hb, 'cpu_ms'))} |")
        print()
    fs = find(rows, scenario="flood-summary")
    if fs:
        q = find(rows, scenario="flood", group="quiet") or {}
        d = find(rows, scenario="flood", group="during-flood") or {}
        print(f"Players typing in the lobby, quiet and during a flood of {fs.get('clients')} clients from "
              f"{fs.get('sources')} addresses ({fs.get('kex')}, {fs.get('logins_per_s')} logins/s)")
        print("| window | p50 ms | p99 ms | max ms | server cores |")
        print("|---|---|---|---|---|")
        for label, r in (("quiet", q), ("during the flood", d)):
            print(f"| {label} | {num(r, 'p50_ms'):.3f} | {num(r, 'p99_ms'):.3f} | {num(r, 'max_ms'):.3f} | "
                  f"{num(r, 'cores'):.2f} |")
        print(f"bound 2x quiet p99 + 1 ms = {num(fs, 'bound_ms'):.3f} ms; "
              f"during/quiet p99 {ratio(num(fs, 'flood_p99_ms'), num(fs, 'quiet_p99_ms'))}")
        print()
    idle = [r for r in rows if r.get("scenario") == "idle"]
    if idle:
        print("Idle sessions (title screen): private dirty memory per session")
        print("| server | sessions | KiB/session | ratio to bare | idle CPU s over 5 s |")
        print("|---|---|---|---|---|")
        b = next((r for r in idle if r["log"].startswith("idle-bare")), {})
        for r in idle:
            print(f"| {r['log']} | {r.get('sessions')} | {num(r, 'kib_per_session'):.1f} | "
                  f"{ratio(num(r, 'kib_per_session'), num(b, 'kib_per_session'))} | {r.get('idle_cpu_s')} |")
        print()
    for scenario in ("soak", "memory"):
        for r in rows:
            if r.get("scenario") == scenario:
                print(f"{scenario}: " + ", ".join(f"{k} {v}" for k, v in r.items() if k not in ("scenario", "log")))


main()
