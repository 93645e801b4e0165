#!/usr/bin/python3
"""Tables and the plot of docs/scaling.md from the figures bench/search/run.sh wrote.

    bench/search/report.py OUT_FOLDER docs/scaling.png  > tables.md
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
    lines = open(path).read().strip().splitlines()
    search_path = path.replace(".make.", ".search.")
    searches = [json.loads(line) for line in open(search_path) if line.strip()] if os.path.exists(search_path) else []
    if lines and searches:  # a size still being made is left out
        rows.append((json.loads(lines[-1]), searches))

print("| frames | films | lists (groups) | build | peak memory of the build | index on disk | full scan, one query |")
print("|---:|---:|---:|---:|---:|---:|---:|")
for make, _ in rows:
    print(f"| {make['frames']:,} | {make['films']:,} | {make['lists']:,} ({make.get('groups', 1):,}) "
          f"| {make['build_s']:.0f} s | {make['build_peak_mib']:,.0f} MiB "
          f"| {make['index_mib']:,.0f} MiB | {make['full_scan_ms']:,.0f} ms |")
print()
print("| frames | lists visited (wider, frames) | start-up | RSS after start | RSS after the queries "
      "| one core p50 / p99 | wall p50 / p99 | frames visited p50 | choosing the lists | copies agreeing "
      "| strangers agreeing |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for make, searches in rows:
    for s in searches:
        cap = f"{s['wider_frames']:,}" if s.get("wider_frames") else "no cap"
        choosing = f"{s['probe_cpu_p50_ms']:.2f} ms" if "probe_cpu_p50_ms" in s else ""
        print(f"| {make['frames']:,} | {s['probes']} ({s['wider_probes']}, {cap}) | {s['start_s']:.2f} s "
              f"| {s['rss_start_mib']:,.0f} MiB | {s['rss_mib']:,.0f} MiB "
              f"| {s['cpu_p50_ms']:.2f} / {s['cpu_p99_ms']:.2f} ms | {s['p50_ms']:.2f} / {s['p99_ms']:.2f} ms "
              f"| {s['visited_p50']:,.0f} | {choosing} "
              f"| {s['copies_agree_pct']:.2f} % of {s['copies']} ({s['copies_found_by_scan']} found) "
              f"| {s['strangers_agree_pct']:.2f} % of {s['strangers']} ({s['strangers_found_by_scan']} found) |")

probes = 12  # the service's default: 12 lists, widening to 256 lists or 300,000 frames


def default(searches):
    exact = [s for s in searches if (s["probes"], s["wider_probes"], s.get("wider_frames")) == (12, 256, 300000)]
    return exact[0] if exact else next(s for s in searches if s["probes"] == probes)


frames = [make["frames"] / 1e6 for make, _ in rows]
chosen = [default(searches) for _, searches in rows]
figure, latency = plt.subplots(figsize=(7, 4.2))
latency.plot(frames, [s["cpu_p50_ms"] for s in chosen], "o-", label="p50, one core")
latency.plot(frames, [s["cpu_p99_ms"] for s in chosen], "s-", label="p99, one core")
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
