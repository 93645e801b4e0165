#!/usr/bin/env bash
# Frames the indexer stores for each demo clip, by minimum change (0 stores every sampled
# frame; the default is IndexerOptions::minimumChange). Prints a markdown table.
# Usage: bench/indexing/frames.sh [BUILD_DIR] [--change LIST]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
shift || true
bash "$root/service/demo/fetch-clips.sh" "$root/demo" >&2
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j2 --target hollowmere-indexer-frames >&2
"$build/bench/indexing/hollowmere-indexer-frames" "$@" "$root/demo/library" "$root/demo/outside"
