#!/usr/bin/env bash
# How far the descriptors of a decode without the deblocking filter (the indexer's default)
# lie from a full decode's, over the demo clips and any further clips given.
# Usage: bench/indexing/tolerance.sh [BUILD_DIR] [CLIP...] [--skip-nonref] [--described-width 960]
#   (with both options: the decoder and the reduced picture as the indexer uses them)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
shift || true
bash "$root/service/demo/fetch-clips.sh" "$root/demo" >&2
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j2 --target hollowmere-indexer-tolerance >&2
"$build/bench/indexing/hollowmere-indexer-tolerance" "$root/demo/library" "$root/demo/outside" "$@"
