#!/usr/bin/env bash
# Fetches the development set and the other footage, builds the accuracy tool, prints its
# tables (markdown) and draws the threshold plot.
# Usage: bench/accuracy/run.sh [BUILD_DIR] [extra options of hollowmere-accuracy]
# The plot goes to $PLOT (default docs/accuracy-threshold.png).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/accuracy}
shift || true
clips=$(bash "$root/bench/accuracy/fetch-clips.sh" | tail -n 1)
strangers=$(bash "$root/bench/accuracy/fetch-clips.sh" --strangers | tail -n 1)
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j2 --target hollowmere-accuracy >&2
sweep=$(mktemp)
trap 'rm -f "$sweep"' EXIT
start=$(date +%s)
"$build/bench/accuracy/hollowmere-accuracy" --sweep "$sweep" --strangers "$strangers" "$@" "$clips"
echo
echo "Wall time of the run: $(($(date +%s) - start)) s."
/usr/bin/python3 "$root/bench/accuracy/plot.py" "$sweep" "${PLOT:-$root/docs/accuracy-threshold.png}"
