#!/usr/bin/env bash
# Whether two builds of the indexer store the same frames: each indexes every clip (full pass)
# into a library of its own, and the stored frames (position, columns, descriptor bytes), stills
# small pictures and screen lists are compared row by row with sqlite3 (a build from before the pictures
# stores none: "none" rather than a difference).
# Usage: bench/indexing/same-frames.sh INDEX_A INDEX_B CLIP...
#   INDEX_A, INDEX_B: hollowmere-index programs (copies, so that a build during the run does not
#   change them). Exit status 1 when some clip's frames or pictures differ.
set -euo pipefail
a=${1:?usage: same-frames.sh INDEX_A INDEX_B CLIP...}
b=${2:?usage: same-frames.sh INDEX_A INDEX_B CLIP...}
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

dump() { # program clip name -> frames, stills and pictures files
    # A clip the indexer skips (nothing to describe, unreadable) stores nothing: compared as such.
    "$1" --db "$work/$3.db" --passes full "$2" >/dev/null 2>&1 || :
    sqlite3 "$work/$3.db" "SELECT position_ms, column_mask, hex(descriptor) FROM frames ORDER BY film_id, rowid" \
        >"$work/$3.frames"
    sqlite3 "$work/$3.db" "SELECT position_ms, hex(jpeg) FROM stills ORDER BY film_id, rowid" >"$work/$3.stills"
    sqlite3 "$work/$3.db" "SELECT language, hex(jpeg) FROM screen_lists ORDER BY film_id, language" >"$work/$3.lists"
    sqlite3 "$work/$3.db" "SELECT position_ms, hex(picture) FROM frame_pictures ORDER BY film_id, position_ms" \
        >"$work/$3.pictures" 2>/dev/null || : >"$work/$3.pictures"
}

status=0
echo "| clip | frames A | frames B | frames that differ | stills | pictures | screen lists |"
echo "|---|---|---|---|---|---|---|"
for clip in "$@"; do
    dump "$a" "$clip" a
    dump "$b" "$clip" b
    differ=$(diff "$work/a.frames" "$work/b.frames" | grep -c '^>' || true)
    stills=same
    cmp -s "$work/a.stills" "$work/b.stills" || stills=differ
    [[ $differ == 0 ]] && cmp -s "$work/a.frames" "$work/b.frames" || status=1
    pictures=same
    if [[ ! -s $work/a.pictures || ! -s $work/b.pictures ]]; then
        pictures=none
    elif ! cmp -s "$work/a.pictures" "$work/b.pictures"; then
        pictures=differ
        status=1
    fi
    lists=same
    cmp -s "$work/a.lists" "$work/b.lists" || lists=differ
    echo "| $(basename "$clip") | $(wc -l <"$work/a.frames") | $(wc -l <"$work/b.frames") | $differ | $stills | $pictures | $lists |"
    rm -f "$work"/a.db* "$work"/b.db*
done
exit $status
