#!/usr/bin/env bash
# The indexer per codec: its first pass (key frames) and its full pass against a bare decode of
# the same clip (ffmpeg -i CLIP -f null -), back to back in each round so that all three see
# the same machine, with the peak memory (maximum resident set) of each.
# Usage: bench/indexing/codecs.sh [BUILD_DIR] [SECONDS] [ROUNDS] [CODEC or CLIP...]
#   FIRST_ONLY=1 leaves out the full pass (for long clips, to measure the first pass).
#   The clips are made once from the 1080p clip of make-clip.sh (the demo footage), SECONDS
#   long (default 20), into BUILD_DIR/speed/codecs: H.264 8-bit and 10-bit, HEVC 10-bit 4K,
#   VP9, AV1 (1080p) and MPEG-2 (DVD, 720x576). Prints a markdown table and writes
#   BUILD_DIR/speed/codecs/results.csv and speed.svg (the plot in docs/indexer.md).
# Times per pass are the indexer's own figure for the film (its "x realtime"), which leaves
# out the program's start (Qt, the library); the bare decode's wall time includes ffmpeg's.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
seconds=${2:-20}
rounds=${3:-1}
shift $(($# < 3 ? $# : 3))
codecs=("$@")
((${#codecs[@]})) || codecs=(h264-8bit h264-10bit hevc-10bit-4k vp9 av1 mpeg2)
out="$build/speed/codecs"
mkdir -p "$out"
source="$build/speed/film1080.mp4"
[[ -f "$source" ]] || bash "$root/bench/indexing/make-clip.sh" "$source"
# INDEX: a copy of the program to measure, so that builds during the run do not change it.
index=${INDEX:-$build/service/hollowmere-index}
[[ -n ${INDEX:-} ]] || cmake --build "$build" -j2 --target hollowmere-index >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_clip() { # codec -> path
    local codec=$1 clip
    if [[ -f $codec ]]; then # a clip of one's own, measured as it is
        echo "$codec"
        return
    fi
    case $codec in
    h264-8bit) clip=$out/h264-8bit.mkv ;;
    h264-10bit) clip=$out/h264-10bit.mkv ;;
    hevc-10bit-4k) clip=$out/hevc-10bit-4k.mkv ;;
    vp9) clip=$out/vp9.webm ;;
    av1) clip=$out/av1.mkv ;;
    mpeg2) clip=$out/mpeg2.mpg ;;
    *) echo "unknown codec $codec" >&2; exit 2 ;;
    esac
    if [[ ! -f "$clip" ]]; then
        local args=(-v error -y -i "$source" -t "$seconds" -an)
        case $codec in
        h264-8bit) args+=(-c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p) ;;
        h264-10bit) args+=(-c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p10le) ;;
        # x265's thread pool sets its own processor affinity: without it the encode keeps
        # to the cores the script was given.
        hevc-10bit-4k) args+=(-vf scale=3840:2160 -c:v libx265 -preset ultrafast -crf 24
            -pix_fmt yuv420p10le -x265-params log-level=error:pools=none) ;;
        vp9) args+=(-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 5M -row-mt 1) ;;
        av1) args+=(-c:v libsvtav1 -preset 12 -crf 35 -pix_fmt yuv420p) ;;
        mpeg2) args+=(-vf scale=720:576 -c:v mpeg2video -q:v 4 -g 12 -bf 2) ;;
        esac
        ffmpeg "${args[@]}" "$clip.part.${clip##*.}" >&2
        mv "$clip.part.${clip##*.}" "$clip"
    fi
    echo "$clip"
}

# wall seconds, CPU seconds (user + system), peak memory (MB)
measure() {
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/output" 2>&1 || true
    awk '{printf "%s %.2f %.0f\n", $1, $2 + $3, $4 / 1024}' "$work/time"
}

# The indexer's seconds for the film: its duration over the "x realtime" of its line.
film_seconds() {
    python3 - "$work/output" "$1" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read()
match = re.search(r"(?:findable \(first pass\)|indexed): .*\((\d+) frames; [0-9:]+ of video in [0-9:]+, ([0-9.]+)x realtime\)", text)
if not match:
    sys.exit("no film line in the indexer's output:\n" + text)
print(f"{float(sys.argv[2]) / float(match.group(2)):.3f} {match.group(1)}")
PY
}

echo "Clips: $seconds s from $(basename "$source"); $(nproc) cores; $rounds rounds; load average $(cut -d' ' -f1-3 /proc/loadavg)."
echo
echo "| codec | size | bare decode wall (s) | first pass (s) | first pass, times faster | full pass (s) | full / bare | full CPU / bare CPU | peak MB bare / first / full | frames first / full |"
echo "|---|---|---|---|---|---|---|---|---|---|"
csv=$out/results${FIRST_ONLY:+-first}.csv
echo "codec,round,duration,bare_wall,bare_cpu,bare_mb,first_s,first_wall,first_mb,full_s,full_wall,full_cpu,full_mb" >"$csv"
for codec in "${codecs[@]}"; do
    clip=$(make_clip "$codec")
    duration=$(ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$clip")
    size=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,pix_fmt \
        -of default=noprint_wrappers=1:nokey=1 "$clip" | paste -sd ' ')
    for ((round = 1; round <= rounds; round++)); do
        read -r bareWall bareCpu bareMb < <(measure ffmpeg -v error -nostdin -i "$clip" -f null -)
        rm -f "$work"/library.db*
        read -r firstWall _ firstMb < <(measure "$index" --db "$work/library.db" --passes first "$clip")
        read -r firstSeconds firstFrames < <(film_seconds "$duration")
        rm -f "$work"/library.db*
        if [[ -n ${FIRST_ONLY:-} ]]; then
            fullWall=0 fullCpu=0 fullMb=0 fullSeconds=1e-9 fullFrames=-
        else
            read -r fullWall fullCpu fullMb < <(measure "$index" --db "$work/library.db" --passes full "$clip")
            read -r fullSeconds fullFrames < <(film_seconds "$duration")
        fi
        echo "$codec,$round,$duration,$bareWall,$bareCpu,$bareMb,$firstSeconds,$firstWall,$firstMb,$fullSeconds,$fullWall,$fullCpu,$fullMb" >>"$csv"
        python3 -c "
bw, bc, f, full, fc = $bareWall, $bareCpu, $firstSeconds, $fullSeconds, $fullCpu
print(f'| $(basename "$codec") | $size | {bw:.2f} | {f:.2f} | {bw / f:.1f} | {full:.2f} | {full / bw:.2f} | {fc / bc:.2f} | $bareMb / $firstMb / $fullMb | $firstFrames / $fullFrames |')"
    done
done
if [[ -z ${FIRST_ONLY:-} ]]; then
    python3 "$root/bench/indexing/plot_codecs.py" "$csv" "$out/speed.svg"
    echo
    echo "Plot: $out/speed.svg"
fi
