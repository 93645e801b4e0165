#!/usr/bin/env python3
"""Tables and the plot of docs/scaling.md from the figures bench/matcher/run.sh wrote.

    bench/matcher/report.py OUT_FOLDER docs/scaling.png  > tables.md
"""
import glob
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

folder, plot = sys.argv[1], sys.argv[2]
rows = []
for path in sorted(glob.glob(os.path.join(folder, "*.make.json")), key=lambda p: int(os.path.basename(p).split(".")[0])):
    make = json.loads(open(path).read().strip().splitlines()[-1])
    searches = [json.loads(line) for line in open(path.replace(".make.", ".search.")) if line.strip()]
    rows.append((make, searches))

print("| frames | films | lists | build | index on disk | full scan, one query |")
print("|---:|---:|---:|---:|---:|---:|")
for make, _ in rows:
    print(f"| {make['frames']:,} | {make['films']:,} | {make['lists']:,} | {make['build_s']:.0f} s "
          f"| {make['index_mib']:,.0f} MiB | {make['full_scan_ms']:,.0f} ms |")
print()
print("| frames | probes | start-up | RSS after start | RSS after the queries | p50 | p99 | copies agreeing | strangers agreeing |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for make, searches in rows:
    for s in searches:
        print(f"| {make['frames']:,} | {s['probes']} | {s['start_s']:.2f} s | {s['rss_start_mib']:,.0f} MiB "
              f"| {s['rss_mib']:,.0f} MiB | {s['p50_ms']:.2f} ms | {s['p99_ms']:.2f} ms "
              f"| {s['copies_agree_pct']:.2f} % of {s['copies']} ({s['copies_found_by_scan']} found) "
              f"| {s['strangers_agree_pct']:.2f} % of {s['strangers']} ({s['strangers_found_by_scan']} found) |")

probes = 8
frames = [make["frames"] / 1e6 for make, _ in rows]
chosen = [next(s for s in searches if s["probes"] == probes) for _, searches in rows]
figure, latency = plt.subplots(figsize=(7, 4.2))
latency.plot(frames, [s["p50_ms"] for s in chosen], "o-", label="p50 latency")
latency.plot(frames, [s["p99_ms"] for s in chosen], "s-", label="p99 latency")
latency.set_xscale("log")
latency.set_xlabel("stored frames (millions)")
latency.set_ylabel("one query on one core (ms)")
memory = latency.twinx()
memory.plot(frames, [s["rss_mib"] / 1024 for s in chosen], "^--", color="tab:green", label="resident memory")
memory.plot(frames, [make["index_mib"] / 1024 for make, _ in rows], "v:", color="tab:olive", label="index on disk")
memory.set_ylabel("GiB")
handles = latency.get_legend_handles_labels()[0] + memory.get_legend_handles_labels()[0]
labels = latency.get_legend_handles_labels()[1] + memory.get_legend_handles_labels()[1]
latency.legend(handles, labels, loc="upper left")
latency.set_title(f"Frame index search ({probes} lists visited) against library size")
figure.tight_layout()
figure.savefig(plot, dpi=110)
