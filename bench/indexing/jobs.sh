#!/usr/bin/env bash
# Several films at once (--jobs N, one decoding thread each) against one film at a time on
# FFmpeg's frame threads (--jobs 1): the whole run (both passes) over COPIES copies of a clip,
# back to back with a bare decode of the same files one after another, for several rounds.
# Usage: bench/indexing/jobs.sh CLIP [COPIES] [ROUNDS] [BUILD_DIR] [JOBS...]
#   INDEX: a copy of the program to measure (default BUILD_DIR/service/hollowmere-index).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
clip=${1:?usage: jobs.sh CLIP [COPIES] [ROUNDS] [BUILD_DIR] [JOBS...]}
copies=${2:-4}
rounds=${3:-2}
build=${4:-$root/build/release}
shift $(($# < 4 ? $# : 4))
jobs=("$@")
((${#jobs[@]})) || jobs=(1 2)
index=${INDEX:-$build/service/hollowmere-index}
[[ -n ${INDEX:-} ]] || cmake --build "$build" -j2 --target hollowmere-index >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/films"
for ((i = 1; i <= copies; i++)); do cp "$clip" "$work/films/$i.${clip##*.}"; done
duration=$(ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$clip")

measure() { # wall seconds, CPU seconds
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>&1 || true
    awk '{printf "%s %.2f\n", $1, $2 + $3}' "$work/time"
}
bare() {
    for file in "$work"/films/*; do ffmpeg -v error -nostdin -i "$file" -f null - || return 1; done
}

echo "Clip: $(basename "$clip") x $copies ($(printf %.0f "$duration") s each); $(nproc) cores; $rounds rounds; load average $(cut -d' ' -f1-3 /proc/loadavg)."
echo
header="| round | bare decode wall (s) |"
rule="|---|---|"
for n in "${jobs[@]}"; do
    header+=" --jobs $n wall (s) | --jobs $n / bare |"
    rule+="---|---|"
done
echo "$header"
echo "$rule"
for ((round = 1; round <= rounds; round++)); do
    export -f bare
    export work
    read -r bareWall _ < <(measure bash -c bare)
    row="| $round | $bareWall |"
    for n in "${jobs[@]}"; do
        rm -f "$work"/library.db*
        read -r wall _ < <(measure "$index" --db "$work/library.db" --jobs "$n" "$work/films")
        row+=" $wall | $(python3 -c "print(f'{$wall / $bareWall:.2f}')") |"
    done
    echo "$row"
done
