#!/usr/bin/env bash
# Set-up, build and `firstlight run` on the built-in default board.
# Extra arguments go to `firstlight run`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target firstlight
./build/default/firstlight run --png build/pictures "$@"
echo "pictures: build/pictures/"
