#!/usr/bin/env bash
# The static analysers over the driver as the firmware image compiles it:
# the clang static analyzer (scan-build) and cppcheck. Every finding is
# printed as FILE:LINE: what, and any finding fails the script (exit 1).
#
#   bash scripts/analyse.sh [BUILD_DIR]     # default build/default, configured
#
# The image's compiler, flags and sources come from the configured build
# (BUILD_DIR/firmware/image-compile.txt and image-sources.txt, written by
# firmware/CMakeLists.txt), so the analysers see the IA32 freestanding build
# with its own defines, not the host library's.
#
# A finding is mended in the driver, or, where it is not a fault, kept from
# the analyser at that line with the reason beside it:
#   cppcheck:  // cppcheck-suppress <id> ; <why this is not a fault>
#   analyzer:  #ifndef __clang_analyzer__ ... #endif   // <why>
# Checks turned off as a whole are below, each with its reason.
#
# Before the driver, both analysers run on a small file with known faults
# (scripts/analyse-fixture.cpp) in the same configuration and must report
# them: a configuration that silently analyses nothing fails too.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
compile_file=$build/firmware/image-compile.txt
sources_file=$build/firmware/image-sources.txt
if [ ! -f "$compile_file" ] || [ ! -f "$sources_file" ]; then
  echo "analyse: $compile_file or $sources_file missing: configure the build first (cmake --preset default)" >&2
  exit 2
fi
for tool in scan-build cppcheck; do
  command -v "$tool" >/dev/null || { echo "analyse: $tool not found (bash scripts/deps.sh installs it)" >&2; exit 2; }
done

mapfile -t compile < "$compile_file"
compiler=${compile[0]}
flags=("${compile[@]:1}")
mapfile -t sources < "$sources_file"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The image's target (i686-pc-windows-msvc) defines these; cppcheck does not
# run the compiler, so they are spelled out, and the host-only ones
# undefined. The profile marks are a host-build define: off, as in the image.
cppcheck_config=(--std=c++20 --language=c++ --platform=win32A -D_M_IX86 -D_WIN32 -D__i386__
                 -U__x86_64__ -U_M_X64 -UFIRSTLIGHT_PROFILE_MARKS)
for flag in "${flags[@]}"; do
  case $flag in -I*|-D*) cppcheck_config+=("$flag") ;; esac
done
cppcheck_checks=(--enable=warning,style,performance,portability --inline-suppr
  # The module is written in its C dialect: C-style casts are its casts.
  --suppress=cstyleCast
  # Headers of the compiler and the platform are not the driver's to check.
  --suppress=missingIncludeSystem)

# scan-build over a list of sources: a build script of one compile per
# source, in the image's flags, that scan-build runs with its compiler
# wrapper as $CXX. Prints FILE:LINE: what for each report; returns 1 when
# there is any, 2 when the compile itself failed.
run_scan_build() {
  local out=$1
  shift
  mkdir -p "$out"
  {
    echo 'set -e'
    for f in "$@"; do
      printf '"$CXX"'; printf ' %q' "${flags[@]}" -c "$f" -o /dev/null; echo
    done
  } >"$out/build.sh"
  scan-build --use-c++="$compiler" -o "$out/reports" bash "$out/build.sh" >"$out/log" 2>&1 ||
    { cat "$out/log" >&2; return 2; }
  local found=0 report file line desc
  while IFS= read -r report; do
    file=$(sed -n 's/^<!-- BUGFILE \(.*\) -->$/\1/p' "$report")
    line=$(sed -n 's/^<!-- BUGLINE \(.*\) -->$/\1/p' "$report")
    desc=$(sed -n 's/^<!-- BUGDESC \(.*\) -->$/\1/p' "$report")
    echo "${file#"$PWD"/}:$line: $desc [clang static analyzer]"
    found=1
  done < <(find "$out/reports" -name 'report-*.html' 2>/dev/null | sort)
  return $found
}

# cppcheck over a list of sources; prints its findings, returns 1 on any.
run_cppcheck() {
  local output
  output=$(cppcheck "${cppcheck_config[@]}" "${cppcheck_checks[@]}" --quiet -j 4 \
    --template='{file}:{line}: {severity}: {message} [cppcheck {id}]' "$@" 2>&1) || return 2
  [ -z "$output" ] && return 0
  echo "${output//"$PWD"\//}"
  return 1
}

status=0
fixture=scripts/analyse-fixture.cpp
for tool in scan-build cppcheck; do
  set +e
  if [ "$tool" = scan-build ]; then
    found=$(run_scan_build "$work/fixture" "$fixture")
  else
    found=$(run_cppcheck "$fixture")
  fi
  code=$?
  set -e
  if [ "$code" -ne 1 ]; then
    echo "analyse: $tool reported nothing on $fixture, which has known faults: its configuration analyses nothing" >&2
    [ -n "$found" ] && echo "$found" >&2
    exit 2
  fi
done

echo "analyse: clang static analyzer over ${#sources[@]} driver sources (the image's flags)"
set +e
run_scan_build "$work/driver" "${sources[@]}"
code=$?
set -e
[ "$code" -eq 0 ] || status=1

echo "analyse: cppcheck over the same sources"
set +e
run_cppcheck "${sources[@]}"
code=$?
set -e
[ "$code" -eq 0 ] || status=1

if [ "$status" -ne 0 ]; then
  echo "analyse: findings above: mend each, or keep it from the analyser with its reason (scripts/analyse.sh)" >&2
else
  echo "analyse: no findings"
fi
exit $status
