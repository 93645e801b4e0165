#!/usr/bin/env bash
# How soon a film copied into a watched folder is findable, and how soon it is gone once
# removed: hollowmere-index --watch (its default settle time) and the service on loopback, the
# film copied in whole, then screenshots of it posted to the upload API once a second until
# they are named, and again after the film is removed until none is.
# Usage: bench/indexing/watch.sh FILM [SHOTS] [BUILD]
#   CORES=2,3 pins both programs (default: any core); SHOTS screenshots (default 10) at moments
#   spread over the film in golden-ratio steps; BUILD is the build
#   folder (default build/dev). KEEP=1 keeps the work folder and its logs.
# Prints the seconds from the copy's end to the first screenshot named, to half of them and to
# all, with how many the first pass alone named and the moments answered; to the end of the
# full pass; and from the removal until no screenshot is named.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
film=$(realpath "${1:?usage: watch.sh FILM [SHOTS] [BUILD]}")
shots=${2:-10}
build=$(realpath "${3:-$root/build/dev}")
pin=()
[[ -n "${CORES:-}" ]] && pin=(taskset -c "$CORES")

work=$(mktemp -d)
indexer=""
service=""
cleanup() {
    for pid in $indexer $service; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [[ -n "${KEEP:-}" ]]; then
        echo "kept $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$film")
moments=()
for ((shot = 0; shot < shots; shot++)); do
    # Golden-ratio steps: spread over the film, and over a film that repeats one clip too.
    at=$(awk -v d="$duration" -v i="$shot" 'BEGIN { f = (i + 1) * 0.6180339887; printf "%.3f", d * (f - int(f)) }')
    moments+=("$at")
    ffmpeg -v error -ss "$at" -i "$film" -frames:v 1 "$work/shot$shot.png"
done

# A certificate for 127.0.0.1, its own authority.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

mkdir "$work/films"
"${pin[@]}" "$build/service/hollowmere-index" --db "$work/library.db" --watch "$work/films" \
    >"$work/index.log" 2>&1 &
indexer=$!
for _ in $(seq 1 300); do
    grep -q "watching" "$work/index.log" && break
    sleep 0.1
done
grep -q "watching" "$work/index.log" || { cat "$work/index.log"; exit 1; }

port=$((20000 + RANDOM % 20000))
"${pin[@]}" "$build/service/hollowmere-service" --db "$work/library.db" --cert "$work/cert.pem" \
    --key "$work/key.pem" --https-port "$port" --http-port 0 --bind 127.0.0.1 >"$work/service.log" 2>&1 &
service=$!
listening=""
for _ in $(seq 1 100); do
    curl -s --cacert "$work/cert.pem" -o /dev/null "https://127.0.0.1:$port/" && { listening=1; break; }
    sleep 0.1
done
[[ -n "$listening" ]] || { cat "$work/service.log"; exit 1; }

# The first result of a screenshot's search, as "moment (shot from-to)", or nothing.
answer() {
    curl -s --cacert "$work/cert.pem" -H 'Content-Type: image/png' --data-binary "@$work/shot$1.png" \
        "https://127.0.0.1:$port/api/v1/search?top=1" |
        jq -r '(.results // [])[0] // empty | "\(.at) (\(.from)-\(.to))"' 2>/dev/null || true
}

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
fullPassEnded() { grep -q "^indexed: " "$work/index.log"; }

cp "$film" "$work/films/"
copied=$(now)
declare -a namedAt answered
count=0
first="" half="" all=""
indexed="" byFirstPass=""
for _ in $(seq 1 900); do
    # What the first pass alone names: the rounds begun before the full pass ended; then 20 s
    # more for the service to see the full pass's frames.
    if [[ -z "$indexed" ]] && fullPassEnded; then
        indexed=$(since "$copied")
        byFirstPass=$count
    fi
    for ((shot = 0; shot < shots; shot++)); do
        [[ -n "${namedAt[$shot]:-}" ]] && continue
        answered[$shot]=$(answer "$shot")
        [[ -z "${answered[$shot]}" ]] && continue
        namedAt[$shot]=$(since "$copied")
        count=$((count + 1))
        [[ $count -eq 1 ]] && first=${namedAt[$shot]}
        [[ -z "$half" && $((2 * count)) -ge $shots ]] && half=${namedAt[$shot]}
        [[ $count -eq $shots ]] && all=${namedAt[$shot]}
    done
    [[ -n "$all" ]] && break
    [[ -n "$indexed" ]] && awk -v a="$indexed" -v b="$(since "$copied")" 'BEGIN { exit !(b - a >= 20) }' && break
    sleep 1
done
while [[ -z "$indexed" ]]; do
    fullPassEnded && indexed=$(since "$copied")
    sleep 0.5
done
[[ -z "$byFirstPass" ]] && byFirstPass=$count

rm "$work/films/$(basename "$film")"
removed=$(now)
for _ in $(seq 1 600); do
    left=0
    for ((shot = 0; shot < shots; shot++)); do
        [[ -n "$(answer "$shot")" ]] && left=$((left + 1))
    done
    [[ $left -eq 0 ]] && break
    sleep 1
done
gone=$(since "$removed")

printf 'film %s (%.0f s), %d screenshots\n' "$(basename "$film")" "$duration" "$shots"
for ((shot = 0; shot < shots; shot++)); do
    printf '  at %9s s: named after %6s s, answered at %s\n' "${moments[$shot]}" "${namedAt[$shot]:--}" \
        "${answered[$shot]:-never}"
done
printf 'after the copy ended: first named %s s, half %s s, all %s s; %d of %d named before the full pass ended\n' \
    "${first:--}" "${half:--}" "${all:--}" "$byFirstPass" "$shots"
printf 'full pass ended %s s after the copy ended\n' "$indexed"
printf 'none named %s s after the removal\n' "$gone"
