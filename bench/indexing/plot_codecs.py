#!/usr/bin/env python3
"""Draws the speed per codec of bench/indexing/codecs.sh as an SVG bar chart (no plotting
library needed): for each codec, the first pass and the full pass as times the speed of a bare
decode of the same clip (the median over rounds). Usage: plot_codecs.py RESULTS.csv OUT.svg"""
import csv
import statistics
import sys
from collections import defaultdict


def main(results, target):
    rows = defaultdict(list)
    for row in csv.DictReader(open(results)):
        rows[row["codec"]].append(row)
    codecs = list(rows)
    first = [statistics.median(float(r["bare_wall"]) / float(r["first_s"]) for r in rows[c]) for c in codecs]
    full = [statistics.median(float(r["bare_wall"]) / float(r["full_s"]) for r in rows[c]) for c in codecs]
    top = max(first + full + [1.0]) * 1.15
    width, height, left, bottom, top_margin = 760, 360, 60, 60, 40
    plot_h = height - bottom - top_margin
    group = (width - left - 20) / max(1, len(codecs))
    bar = group * 0.32

    def y(value):
        return top_margin + plot_h * (1 - value / top)

    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             'font-family="sans-serif" font-size="12">',
             f'<rect width="{width}" height="{height}" fill="white"/>',
             f'<text x="{width / 2}" y="20" text-anchor="middle" font-size="14">'
             'Indexer speed per codec, times a bare decode of the same clip (higher is faster)</text>']
    for tick in range(0, int(top) + 1, max(1, int(top / 8))):
        parts.append(f'<line x1="{left}" x2="{width - 20}" y1="{y(tick):.1f}" y2="{y(tick):.1f}" stroke="#ddd"/>')
        parts.append(f'<text x="{left - 6}" y="{y(tick) + 4:.1f}" text-anchor="end">{tick}x</text>')
    parts.append(f'<line x1="{left}" x2="{width - 20}" y1="{y(1):.1f}" y2="{y(1):.1f}" stroke="#888" '
                 'stroke-dasharray="4,3"/>')
    for i, codec in enumerate(codecs):
        x0 = left + i * group + group * 0.15
        for j, (value, colour) in enumerate(((first[i], "#3b7dd8"), (full[i], "#e08a2c"))):
            x = x0 + j * (bar + 4)
            parts.append(f'<rect x="{x:.1f}" y="{y(value):.1f}" width="{bar:.1f}" '
                         f'height="{y(0) - y(value):.1f}" fill="{colour}"/>')
            parts.append(f'<text x="{x + bar / 2:.1f}" y="{y(value) - 4:.1f}" text-anchor="middle">{value:.1f}</text>')
        parts.append(f'<text x="{x0 + bar + 2:.1f}" y="{height - bottom + 18}" text-anchor="middle">{codec}</text>')
    parts.append(f'<rect x="{left + 10}" y="{height - 24}" width="12" height="12" fill="#3b7dd8"/>'
                 f'<text x="{left + 28}" y="{height - 14}">first pass (key frames)</text>'
                 f'<rect x="{left + 200}" y="{height - 24}" width="12" height="12" fill="#e08a2c"/>'
                 f'<text x="{left + 218}" y="{height - 14}">full pass</text>'
                 f'<text x="{left + 320}" y="{height - 14}">dashed: the bare decode (1x)</text>')
    parts.append("</svg>")
    open(target, "w").write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
