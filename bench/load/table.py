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


def summary(rows):
    """One table of the headline figures, each beside the bare peer's in the same run."""
    lines = []
    ns = sorted({int(r["log"].rsplit("-", 1)[1]) for r in rows if r["log"].startswith("combat-uv-")})

    def line(figure, uv, bare, client=None, fmt="{:.2f}"):
        u = fmt.format(uv) if uv == uv else "-"
        b = fmt.format(bare) if bare == bare else "-"
        cl = "-"
        if client:
            cl = f"{num(client, 'client_cores'):.2f} cores, wait {num(client, 'client_wait'):.3f} s/s"
            if client.get("shards"):
                cl += f", {client['shards']} processes"
        lines.append(f"| {figure} | {u} | {b} | {ratio(uv, bare)} | {cl} |")

    for n in ns:
        c = find(rows, log=f"combat-uv-{n}", group="combat") or {}
        lk = find(rows, log=f"combat-uv-{n}", group="lobby-keys") or {}
        b = find(rows, log=f"combat-bare-{n}") or {}
        line(f"bytes per fighting player-second, N={n}", num(c, "bytes_per_s"), num(b, "bytes_per_s"), c, "{:.0f}")
        line(f"server CPU us per key, N={n}", num(c, "cpu_us_per_key"), num(b, "cpu_us_per_key"), c, "{:.1f}")
        line(f"server cores, N={n}", num(c, "cores"), num(b, "cores"), c)
        line(f"server run-queue wait s/s, N={n}", num(c, "server_wait"), num(b, "server_wait"), c, "{:.3f}")
        line(f"player key p50 ms, N={n}", num(c, "p50_ms"), num(b, "p50_ms"), c, "{:.3f}")
        line(f"player key p99 ms, N={n}", num(c, "p99_ms"), num(b, "p99_ms"), c, "{:.3f}")
        line(f"lobby key p50 ms beside N={n}", num(lk, "p50_ms"), num(b, "p50_ms"), lk, "{:.3f}")
        line(f"lobby key p99 ms beside N={n}", num(lk, "p99_ms"), num(b, "p99_ms"), lk, "{:.3f}")
    f = find(rows, scenario="frame")
    if f:
        line("heap allocations per key (game screen, in-process)", num(f, "allocs_per_key"), float("nan"))
        line("bytes per key (game screen, in-process)", num(f, "bytes_per_key"), float("nan"), None, "{:.1f}")
        line("bytes per player-second (game screen, in-process)", num(f, "bytes_per_player_s"), float("nan"), None, "{:.0f}")
    cu = find(rows, log="handshake-uv", scenario="connect")
    cb = find(rows, log="handshake-bare", scenario="connect")
    if cu or cb:
        line("server CPU ms per handshake", num(cu or {}, "cpu_ms_per_session"), num(cb or {}, "cpu_ms_per_session"), cu, "{:.3f}")
        line("connect-to-first-byte p99 ms", num(cu or {}, "p99_ms"), num(cb or {}, "p99_ms"), cu, "{:.2f}")
    idle = [r for r in rows if r.get("scenario") == "idle"]
    iu = next((r for r in idle if r["log"].startswith("idle-uv")), None)
    ib = next((r for r in idle if r["log"].startswith("idle-bare")), None)
    if iu or ib:
        line("KiB per idle session", num(iu or {}, "kib_per_session"), num(ib or {}, "kib_per_session"), None, "{:.1f}")
    if lines:
        print("Summary: this server against the bare libssh peer (event loops) in the same run; client = the load")
        print("processes' own CPU and run-queue wait during the Umbervault figure")
        print("| figure | Umbervault | bare peer | ratio | load client |")
        print("|---|---|---|---|---|")
        print("\n".join(lines))
        print()


def main():
    out = sys.argv[1]
    rows = results(out)
    summary(rows)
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
                  f"{num(r, 'cpu_ms_per_session'):.3f} | {ratio(num(r, 'cpu_ms_per_session'), num(hb, 'cpu_ms_per_session'))} |")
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
