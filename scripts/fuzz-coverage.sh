#!/usr/bin/env bash
# Branch coverage of the parsers of outside input by the fuzz seeds
# (fuzz/corpus): every fuzz target is built with clang's source-based
# coverage (no sanitizers), runs each seed of its corpus once, and llvm-cov
# reports the branches, lines and regions of the parsers reached.
#
#   bash scripts/fuzz-coverage.sh [CORPUS_ROOT]   # default fuzz/corpus
#
# Writes build/fuzz-coverage/report.txt (the summary per file),
# build/fuzz-coverage/branches/ (each parser's source with the count of
# every branch, `llvm-cov show --show-branches=count`; a branch never taken
# shows a count of 0) and prints the summary. CORPUS_ROOT may be a folder of
# grown corpora with the same sub-folders (edid_boot, dp_boot, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${1:-fuzz/corpus}
build=build/fuzz-coverage
jobs=${JOBS:-4}

find_tool() {
  for name in "$@"; do
    if command -v "$name" >/dev/null; then echo "$name"; return; fi
  done
  echo "fuzz-coverage: none of $* found (Debian: llvm)" >&2
  exit 2
}
profdata=$(find_tool llvm-profdata llvm-profdata-14)
cov=$(find_tool llvm-cov llvm-cov-14)

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" \
  -DFL_BUILD_FUZZ=ON -DFL_BUILD_FIRMWARE=OFF -DFL_BUILD_TESTS=OFF -DFL_BUILD_TOOLS=OFF -DFL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

# Each target and the corpus it runs (the table targets share theirs).
targets=(
  "fuzz_video_table video_table"
  "fuzz_table_dump video_table"
  "fuzz_panel_sequences panel_sequences"
  "fuzz_edid_boot edid_boot"
  "fuzz_dp_boot dp_boot"
  "fuzz_dsi_boot dsi_boot"
  "fuzz_dsi_dual_boot dsi_dual_boot"
  "fuzz_edp_boot edp_boot"
  "fuzz_records_boot records_boot"
  "fuzz_pe_image pe_image"
  "fuzz_module_inf module_inf"
)
rm -rf "$build/profiles"
mkdir -p "$build/profiles"
objects=()
for entry in "${targets[@]}"; do
  read -r target folder <<<"$entry"
  binary=$build/fuzz/$target
  if [ ! -d "$corpus/$folder" ]; then
    echo "fuzz-coverage: $corpus/$folder: no such corpus; $target skipped" >&2
    continue
  fi
  LLVM_PROFILE_FILE="$build/profiles/$target.profraw" "$binary" -runs=0 "$corpus/$folder" >"$build/profiles/$target.log" 2>&1 ||
    { echo "fuzz-coverage: $target failed on its corpus (log: $build/profiles/$target.log)" >&2; exit 1; }
  objects+=(-object "$binary")
done
"$profdata" merge -sparse "$build"/profiles/*.profraw -o "$build/merged.profdata"

# The parsers of outside input: the table walk and block readers, EDID and
# CTA-861 (with the timings taken from them), panel sequences, DPCD and AUX
# replies, the PE32 loader and the .inf reader.
parsers=(
  driver/table/VideoTable.cpp driver/table/DisplayDevices.cpp driver/table/PanelData.cpp
  driver/output/Detection.cpp
  driver/support/Edid.cpp driver/mode/CtaExtension.cpp driver/mode/ModeSelect.cpp driver/mode/Timing.cpp
  driver/table/PanelSequence.cpp driver/dsi/PanelSequenceRun.cpp
  driver/transport/AuxChannel.cpp driver/dp/DpDetect.cpp driver/dp/DpLinkTraining.cpp
  sim/image/PeImage.cpp sim/image/pack/ModuleInf.cpp
)
present=()
for file in "${parsers[@]}"; do
  [ -f "$file" ] && present+=("$file") || echo "fuzz-coverage: $file is gone (moved?): left out" >&2
done
# (Inline functions of the headers differ between targets: llvm-cov warns of
# "mismatched data" for them and counts each as it can; not a fault.)
"$cov" report "${objects[@]:1}" -instr-profile "$build/merged.profdata" --show-branch-summary \
  "${present[@]}" >"$build/report.txt" 2> >(grep -v 'mismatched data' >&2)
rm -rf "$build/branches"
mkdir -p "$build/branches"
for file in "${present[@]}"; do
  "$cov" show "${objects[@]:1}" -instr-profile "$build/merged.profdata" --show-branches=count \
    --show-line-counts "$file" >"$build/branches/$(echo "$file" | tr / _).txt" 2>/dev/null
done
sed "s|$PWD/||" "$build/report.txt"
echo "branch counts per line: $build/branches/"
