#!/usr/bin/env python3
"""Merges the raw figures that the shards of one load run left in their sync directory into one
"result" line per group, as a lone load process would print it.

    merge_shards.py SYNC_DIR SCENARIO N"""
import glob
import os
import sys


def percentile(values, p):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))]  # as the load client picks it


def main():
    sync, scenario, n = sys.argv[1], sys.argv[2], sys.argv[3]
    groups = {}
    for path in sorted(glob.glob(os.path.join(sync, "*.*"))):
        label, _, index = os.path.basename(path).rpartition(".")
        if label == "ready" or not index.isdigit():
            continue
        with open(path) as f:
            head = dict(kv.split("=", 1) for kv in f.readline().split())
            lat = [float(line) for line in f if line.strip()]
        groups.setdefault(label, []).append((int(index), head, lat))
    all_keys = sum(int(h["keys_in_window"]) for shards in groups.values() for _, h, _ in shards)
    for label, shards in groups.items():
        shards.sort(key=lambda s: s[0])
        first = shards[0][1]
        lat = [x for _, _, l in shards for x in l]
        sessions = sum(int(h["sessions"]) for _, h, _ in shards)
        unanswered = sum(int(h["unanswered"]) for _, h, _ in shards)
        ended = sum(int(h.get("ended", 0)) for _, h, _ in shards)
        session_s = sum(float(h["session_seconds"]) for _, h, _ in shards)
        data = sum(float(h["bytes"]) for _, h, _ in shards)
        # Every shard measured the same server over the same window: their mean.
        cores = sum(float(h["cores"]) for _, h, _ in shards) / len(shards)
        window = float(first["window_s"])
        server_wait = sum(float(h.get("server_wait", 0)) for _, h, _ in shards) / len(shards)
        # The load processes are many: their CPU and run-queue wait add up.
        client_cores = sum(float(h.get("client_cores", 0)) for _, h, _ in shards)
        client_wait = sum(float(h.get("client_wait", 0)) for _, h, _ in shards)
        keys_per_s = (len(lat) + unanswered) / session_s if session_s else 0
        us_per_key = cores * window * 1e6 / all_keys if all_keys else 0
        print(f"{label}: {sessions} sessions over {len(shards)} load processes, {len(lat)} presses "
              f"({unanswered} unanswered within 1 s), p50 {percentile(lat, 0.5):.3f} ms, p99 {percentile(lat, 0.99):.3f} ms")
        print(f"result scenario={scenario} group={label} n={n} sessions={sessions} ended={ended} p50_ms={percentile(lat, 0.5):.3f} "
              f"p99_ms={percentile(lat, 0.99):.3f} max_ms={percentile(lat, 1.0):.3f} unanswered={unanswered} "
              f"keys_per_s={keys_per_s:.2f} bytes_per_s={data / session_s if session_s else 0:.0f} cores={cores:.3f} "
              f"cpu_us_per_key={us_per_key:.1f} rss_mib={int(first['rss_kib']) / 1024:.1f} threads={first['threads']} "
              f"server_wait={server_wait:.4f} client_cores={client_cores:.3f} client_wait={client_wait:.4f} shards={len(shards)}")


if __name__ == "__main__":
    main()
