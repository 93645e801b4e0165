#!/usr/bin/env bash
# The indexer's wall time for a clip against a bare decode of the same clip
# (ffmpeg -i CLIP -f null -), run back to back for several rounds so that both see the same
# machine; prints a markdown table with the minimum and the median.
# Usage: bench/indexing/speed.sh [CLIP] [ROUNDS] [BUILD_DIR]
#   CLIP defaults to a 1080p H.264 clip made by make-clip.sh (not kept in the repository).
#   CORES=2,3 runs both programs on those cores only (taskset), as on a machine of that many;
#   PASSES=full times the indexer's full pass alone (default: both passes, a whole run);
#   INDEX=PROGRAM times a copy of the indexer instead of the build's; INDEX="A B ..." times each
#   after the same bare decode in every round (one row each), so that programs compared see the
#   same moment of a machine whose speed drifts.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${3:-$root/build/release}
clip=${1:-$build/bench/indexing/film1080.mp4}
rounds=${2:-5}
if [[ ! -f "$clip" ]]; then
    mkdir -p "$(dirname "$clip")"
    bash "$root/bench/indexing/make-clip.sh" "$clip"
fi
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
read -r -a programs <<<"${INDEX:-$build/service/hollowmere-index}"
[[ -n ${INDEX:-} ]] || cmake --build "$build" -j2 --target hollowmere-index >&2
pin=()
cores=$(nproc)
if [[ -n ${CORES:-} ]]; then
    pin=(taskset -c "$CORES")
    cores="$("${pin[@]}" nproc) (taskset -c $CORES)"
fi
passes=()
[[ -z ${PASSES:-} ]] || passes=(--passes "$PASSES")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

duration=$(ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$clip")
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate \
    -of default=noprint_wrappers=1:nokey=1 "$clip" | paste -sd ' ')
echo "Clip: $(basename "$clip") ($size, ${duration%.*} s); $cores cores; $rounds rounds; indexer ${PASSES:-both passes}; load average $(cut -d' ' -f1-3 /proc/loadavg)."
echo "Wall time (s) and CPU time (user + system, s) of each program; ratios are indexer / bare decode."
echo
echo "| round | indexer | bare decode wall | indexer wall | wall ratio | bare decode CPU | indexer CPU | CPU ratio | indexer, times realtime |"
echo "|---|---|---|---|---|---|---|---|---|"
# wall, user + system
measure() {
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>&1
    awk '{printf "%s %.2f\n", $1, $2 + $3}' "$work/time"
}
: >"$work/results"
for ((round = 1; round <= rounds; round++)); do
    read -r bareWall bareCpu < <(measure "${pin[@]}" ffmpeg -v error -nostdin -i "$clip" -f null -)
    for ((p = 0; p < ${#programs[@]}; p++)); do
        rm -f "$work"/library.db*
        read -r indexWall indexCpu < <(measure "${pin[@]}" "${programs[p]}" --db "$work/library.db" \
            "${passes[@]}" "$clip")
        echo "$p $bareWall $indexWall $bareCpu $indexCpu" >>"$work/results"
        name=$(basename "${programs[p]}")
        python3 -c "bw,iw,bc,ic,d=$bareWall,$indexWall,$bareCpu,$indexCpu,$duration; print(f'| $round | $name | {bw:.2f} | {iw:.2f} | {iw/bw:.2f} | {bc:.2f} | {ic:.2f} | {ic/bc:.2f} | {d/iw:.1f} |')"
    done
done
python3 - "$work/results" "$duration" "${programs[@]}" <<'PY'
import os, statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
duration = float(sys.argv[2])
for p, program in enumerate(sys.argv[3:]):
    mine = [tuple(map(float, r[1:])) for r in rows if int(r[0]) == p]
    for name, pick in (("minimum", min), ("median", statistics.median)):
        bw, iw, bc, ic = (pick(r[i] for r in mine) for i in range(4))
        wall = pick(r[1] / r[0] for r in mine)
        cpu = pick(r[3] / r[2] for r in mine)
        print(f"| {name} | {os.path.basename(program)} | {bw:.2f} | {iw:.2f} | {wall:.2f} | {bc:.2f} | {ic:.2f} | {cpu:.2f} | {duration / iw:.1f} |")
PY
