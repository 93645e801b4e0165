#!/usr/bin/env bash
# Makes the indexer's speed test clip: the demo clips scaled to 1920x1080 at 25 frames a
# second, one after another (about 112 s), H.264 4:2:0 as films are, no sound.
# Usage: bench/indexing/make-clip.sh OUT.mp4
#   PRESET=medium (or slow...) encodes with that x264 preset instead of veryfast: films are
#   mostly encoded so, with reference B-frames that P-frames are decoded from.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?usage: make-clip.sh OUT.mp4}
bash "$root/service/demo/fetch-clips.sh" "$root/demo" >&2
inputs=()
filters=""
index=0
for clip in Megamind.avi cityCC0.mpg cockatoo.mp4 vtest.avi; do
    inputs+=(-i "$root/demo/library/$clip")
    filters+="[$index:v]scale=1920:1080,setsar=1,fps=25,format=yuv420p[v$index];"
    index=$((index + 1))
done
for ((i = 0; i < index; i++)); do filters+="[v$i]"; done
filters+="concat=n=$index:v=1:a=0[out]"
ffmpeg -v error -y "${inputs[@]}" -filter_complex "$filters" -map "[out]" -an \
    -c:v libx264 -preset "${PRESET:-veryfast}" -crf 20 -pix_fmt yuv420p "$out"
