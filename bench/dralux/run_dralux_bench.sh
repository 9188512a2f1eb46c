#!/usr/bin/env bash
# Repaint cost of the skinned dialog: full (frame rendered) against cached
# (frame restored), 1920 x 1080 with ten controls. Builds the benchmark in
# the given build folder (default build) and runs it over the committed skin.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${2:-100}
cmake --build "$build" --target dralux_bench -j2 >/dev/null
"$build/bin/dralux_bench" assets/Skin "$runs"
