#!/usr/bin/env bash
# Every frame of every clip of the development set as a 64 x 36 picture (area means, RGB), with
# its time: what bench/accuracy/verify_placed.py places in the screenshots.
# Usage: bench/accuracy/frame-pictures.sh CLIPS_DIR OUT_DIR
set -euo pipefail
clips=$1
out=$2
mkdir -p "$out"
for path in "$clips"/*; do
    [[ -f $path && $(basename "$path") != .* ]] || continue
    name=$(basename "$path")
    [[ -f $out/$name.pts ]] && continue
    ffprobe -v error -select_streams v:0 -show_entries stream=width,height,sample_aspect_ratio \
        -of csv=p=0 "$path" >"$out/$name.size"
    ffmpeg -v info -nostdin -i "$path" -map 0:v:0 -fps_mode passthrough \
        -vf "showinfo,scale=64:36:flags=area,format=rgb24" -f rawvideo "$out/$name.rgb" 2>"$out/$name.log"
    grep -o "pts_time:[0-9.e-]*" "$out/$name.log" | cut -d: -f2 >"$out/$name.pts.part"
    mv "$out/$name.pts.part" "$out/$name.pts"
done
echo "$out"
