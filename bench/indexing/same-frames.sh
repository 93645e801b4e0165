#!/usr/bin/env bash
# Whether two builds of the indexer store the same frames: each indexes every clip (full pass)
# into a library of its own, and the stored frames (position, columns, descriptor bytes) and
# stills are compared row by row with sqlite3.
# Usage: bench/indexing/same-frames.sh INDEX_A INDEX_B CLIP...
#   INDEX_A, INDEX_B: hollowmere-index programs (copies, so that a build during the run does not
#   change them). Exit status 1 when some clip's frames differ.
set -euo pipefail
a=${1:?usage: same-frames.sh INDEX_A INDEX_B CLIP...}
b=${2:?usage: same-frames.sh INDEX_A INDEX_B CLIP...}
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

dump() { # program clip name -> frames and stills files
    "$1" --db "$work/$3.db" --passes full "$2" >/dev/null 2>&1
    sqlite3 "$work/$3.db" "SELECT position_ms, column_mask, hex(descriptor) FROM frames ORDER BY film_id, rowid" \
        >"$work/$3.frames"
    sqlite3 "$work/$3.db" "SELECT position_ms, hex(jpeg) FROM stills ORDER BY film_id, rowid" >"$work/$3.stills"
}

status=0
echo "| clip | frames A | frames B | frames that differ | stills |"
echo "|---|---|---|---|---|"
for clip in "$@"; do
    dump "$a" "$clip" a
    dump "$b" "$clip" b
    differ=$(diff "$work/a.frames" "$work/b.frames" | grep -c '^>' || true)
    stills=same
    cmp -s "$work/a.stills" "$work/b.stills" || stills=differ
    [[ $differ == 0 ]] && cmp -s "$work/a.frames" "$work/b.frames" || status=1
    echo "| $(basename "$clip") | $(wc -l <"$work/a.frames") | $(wc -l <"$work/b.frames") | $differ | $stills |"
    rm -f "$work"/a.db* "$work"/b.db*
done
exit $status
