#!/usr/bin/env bash
# Set-up, build and every test: the host build (with the firmware image and
# its checks), the sanitizer build and the 32-bit build; then the static
# analysers over the driver as the image compiles it (scripts/analyse.sh)
# and the benchmarks' build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
for preset in default sanitize m32; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
echo "=== analysers ==="
bash scripts/analyse.sh build/default
# The benchmarks are built, not run: their link-time optimised build is where
# the one-definition rule across the whole program is checked.
echo "=== bench (build) ==="
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs"
