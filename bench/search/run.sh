#!/bin/bash
# Builds video-like synthetic libraries of the given sizes, indexes them and measures the
# search as the service makes it. Figures go to OUT/*.json; report.py turns them into the
# tables and the plot of docs/scaling.md.
#
#   [LISTS=N] [QUERIES=N] bench/search/run.sh BUILD_FOLDER OUT_FOLDER [FRAMES...]
#                                                                  (default 1000000 10000000)
#
# LISTS trains that many lists instead of the size's default (fewer lists build sooner and
# search more frames a list). QUERIES: half copies, half strangers (default 1,000, 400 past 2M
# frames, where the full scan that gives the right answers takes seconds a query).
# The making runs niced on both cores; each search runs on one core. A 50M library needs
# about 6 GB of memory and 5 GB of disk while it is made.
set -euo pipefail
build=${1:?build folder}
out=${2:?output folder}
shift 2
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 10000000)
tool="$build/bench/search/bench_frame_index"
mkdir -p "$out"
for frames in "${sizes[@]}"; do
    queries=1000
    [ "$frames" -le 2000000 ] || queries=400
    queries=${QUERIES:-$queries}
    if [ ! -s "$out/$frames.make.json" ]; then
        nice -n 10 "$tool" make --frames "$frames" --index "$out/$frames.index" --queries "$out/$frames.queries" \
            --lists "${LISTS:-0}" --copies $((queries / 2)) --strangers $((queries / 2)) > "$out/$frames.make.json"
    fi
    : > "$out/$frames.search.json"
    # Lists visited, lists and frames the wider look near the threshold may reach (0: no cap).
    for probes in "12 256 300000" "12 256 0" "12 256 200000" "12 1024 300000" "8 64 0"; do
        set -- $probes
        taskset -c 1 "$tool" search --index "$out/$frames.index" --queries "$out/$frames.queries" --probes "$1" \
            --wider-probes "$2" --wider-frames "$3" >> "$out/$frames.search.json"
    done
    cat "$out/$frames.make.json" "$out/$frames.search.json"
done
