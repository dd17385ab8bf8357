#!/usr/bin/env bash
# Set-up, build and `firstlight run` on the built-in default board.
# Extra arguments go to `firstlight run`. Only the command's report goes to
# standard output (set-up and build output go to standard error), so that
# `bash scripts/run.sh --json` can be piped.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh >&2
cmake --preset default >&2
cmake --build --preset default --target firstlight >&2
status=0
./build/default/firstlight run --png build/pictures "$@" || status=$?
echo "pictures: build/pictures/" >&2
exit "$status"
