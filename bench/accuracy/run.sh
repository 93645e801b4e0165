#!/usr/bin/env bash
# Fetches the demo clips, builds the accuracy tool and prints its tables (markdown).
# Usage: bench/accuracy/run.sh [BUILD_DIR] [extra options of hollowmere-accuracy]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/accuracy}
shift || true
bash "$root/service/demo/fetch-clips.sh" "$root/demo" >&2
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j2 --target hollowmere-accuracy >&2
"$build/bench/accuracy/hollowmere-accuracy" "$@" "$root/demo/library" "$root/demo/outside"
