#!/usr/bin/env bash
# The modules in a real firmware: the display module, the platform module, a
# video table and the two test modules (a stall service and a probe) go into
# a copy of Debian's OVMF image for IA32 with `firstlight image insert`,
# UEFIExtract must read the result without a finding, and the image boots in
# qemu-system-i386 (q35 with SMM, TCG, a VGA device at 00:02.0, which the
# display module does not drive), each boot under a timeout:
#   1. with the stall module: the probe's lines on the debug console (port
#      0x402) give every status, its verdict ends the boot through
#      isa-debug-exit;
#   2. the same image without the exit device: the firmware goes on to its
#      shell (seen on the serial console);
#   3. without the stall module: the service is installed and DisplayInit
#      answers EFI_NOT_READY, the platform module's call too.
# Exit 77 (skipped) where QEMU or OVMF is not installed.
#
#   test-real-firmware.sh FIRSTLIGHT FIRMWARE_BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 FIRSTLIGHT FIRMWARE_BUILD_DIR SOURCE_DIR WORK_DIR" >&2; exit 2; }
firstlight=$(realpath "$1") build=$(realpath "$2") source=$(realpath "$3") work=$(realpath -m "$4")
ovmf_code=${FL_OVMF_CODE:-/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd}
ovmf_vars=${FL_OVMF_VARS:-/usr/share/OVMF/OVMF32_VARS_4M.fd}
for tool in qemu-system-i386 UEFIExtract timeout; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (bash scripts/deps.sh installs it)"; exit 77; }
done
for file in "$ovmf_code" "$ovmf_vars"; do
  [ -f "$file" ] || { echo "skipped: $file is not there (package ovmf-ia32; bash scripts/deps.sh installs it)"; exit 77; }
done

rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
started=$(date +%s%N)

# The five files.
"$firstlight" table build "$source/boards/laptop-edp-hdmi.json" -o table.bin >/dev/null
"$firstlight" image ffs --raw table.bin -o table.ffs >/dev/null
for module in FirstlightDisplay/FirstlightDisplay FirstlightPlatform/FirstlightPlatform \
              test-modules/FirstlightTestStall/FirstlightTestStall test-modules/FirstlightTestProbe/FirstlightTestProbe; do
  "$firstlight" image ffs "$build/$module.efi" -o "$(basename "$module").ffs" >/dev/null
done

# The display module before the stall module: its entry point finds no stall
# service, DisplayInit finds the one installed after it.
insert() {
  local out=$1; shift
  local insert_started
  insert_started=$(date +%s%N)
  "$firstlight" image insert "$ovmf_code" "$@" -o "$out" >"$out.insert.txt"
  echo "insert $out: $((($(date +%s%N) - insert_started) / 1000000)) ms"
  local findings
  findings=$(UEFIExtract "$out" report 2>&1) || fail "$out: UEFIExtract failed"
  [ -z "$findings" ] || fail "$out: UEFIExtract says: $findings"
  for ffs in "$@"; do
    local h guid
    h=$(od -An -tx1 -N16 "$ffs" | tr -d ' \n' | tr a-f A-F)
    # The name GUID: Data1, Data2, Data3 little-endian, Data4 in order.
    guid=${h:6:2}${h:4:2}${h:2:2}${h:0:2}-${h:10:2}${h:8:2}-${h:14:2}${h:12:2}-${h:16:4}-${h:20:12}
    rm -rf "$out.$guid"
    UEFIExtract "$out" "$guid" -o "$out.$guid" -m file >/dev/null 2>&1 || true
    # The file as it went in, but for its state byte (erase polarity 1).
    if [ ! -f "$out.$guid/file.ffs" ] ||
       ! cmp -s <(head -c 23 "$ffs"; tail -c +25 "$ffs") <(head -c 23 "$out.$guid/file.ffs"; tail -c +25 "$out.$guid/file.ffs"); then
      fail "$out: $ffs ($guid) is not in the image as it went in"
    fi
  done
}
insert with-stall.fd FirstlightDisplay.ffs FirstlightTestStall.ffs FirstlightPlatform.ffs FirstlightTestProbe.ffs table.ffs
insert without-stall.fd FirstlightDisplay.ffs FirstlightPlatform.ffs FirstlightTestProbe.ffs table.ffs

# boot NAME IMAGE [EXIT]: boots under a timeout; with EXIT the probe's verdict
# ends it (its status in NAME.status), else it runs until the serial console
# shows the shell.
boot() {
  local name=$1 image=$2 exit_device=${3:-}
  cp "$ovmf_vars" "$name.vars.fd"
  rm -f "$name.debug.txt" "$name.serial.txt"
  local args=(-nodefaults -machine q35,smm=on,accel=tcg -m 256 -display none
    -global driver=cfi.pflash01,property=secure,value=on
    -drive "if=pflash,format=raw,unit=0,readonly=on,file=$image"
    -drive "if=pflash,format=raw,unit=1,file=$name.vars.fd"
    -device VGA,addr=02.0 -serial "file:$name.serial.txt"
    -debugcon "file:$name.debug.txt" -global isa-debugcon.iobase=0x402)
  local status=0 boot_started
  boot_started=$(date +%s%N)
  if [ -n "$exit_device" ]; then
    timeout 60 qemu-system-i386 "${args[@]}" -device isa-debug-exit,iobase=0xf4,iosize=0x04 || status=$?
    echo "$status" >"$name.status"
  else
    timeout 60 qemu-system-i386 "${args[@]}" &
    local pid=$! tries=0
    # At most 60 s: 1200 looks, 50 ms apart.
    while [ $tries -lt 1200 ] && ! grep -q 'Shell>\|startup.nsh' "$name.serial.txt" 2>/dev/null; do
      kill -0 $pid 2>/dev/null || break
      sleep 0.05
      tries=$((tries + 1))
    done
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
  fi
  echo "boot $name: $((($(date +%s%N) - boot_started) / 1000000)) ms"
}

expect_line() {  # FILE LINE
  grep -qxF "$2" "$1" || fail "$1: no line '$2'"
}

boot stall with-stall.fd exit
# isa-debug-exit: QEMU exits with (value << 1) | 1; the probe writes 0x10 on a pass.
[ "$(cat stall.status)" = 33 ] || fail "with the stall module: the boot ended with status $(cat stall.status), not the probe's pass (33)"
for line in "probe: stall PPI: installed" "probe: display service: EFI_SUCCESS" \
    "probe: DisplayGetMode: EFI_NOT_READY" "probe: DisplayGetMode(NULL): EFI_INVALID_PARAMETER" \
    "probe: DisplayInit(NULL): EFI_INVALID_PARAMETER" "probe: DisplayInit(table): EFI_UNSUPPORTED" \
    "probe: 0xCF8 kept: yes" "probe: interrupt flag kept: yes" \
    "probe: platform module's result: EFI_SUCCESS" "probe: platform module: service: EFI_SUCCESS" \
    "probe: platform module: table: EFI_SUCCESS" "probe: platform module: DisplayInit: EFI_UNSUPPORTED" \
    "probe: platform module: DisplayGetMode: EFI_NOT_STARTED" "probe: platform module: HOBs: EFI_NOT_STARTED" \
    "probe: graphics information HOB: no" "probe: graphics device HOB: no" "probe: verdict: passed"; do
  expect_line stall.debug.txt "$line"
done

boot shell with-stall.fd
grep -q 'Shell>\|startup.nsh' shell.serial.txt || fail "the firmware did not reach its shell (shell.serial.txt)"
expect_line shell.debug.txt "probe: verdict: passed"

boot nostall without-stall.fd exit
[ "$(cat nostall.status)" = 33 ] || fail "without the stall module: the boot ended with status $(cat nostall.status), not the probe's pass (33)"
for line in "probe: stall PPI: none" "probe: display service: EFI_SUCCESS" \
    "probe: DisplayGetMode: EFI_NOT_READY" "probe: DisplayInit(NULL): EFI_INVALID_PARAMETER" \
    "probe: DisplayInit(table): EFI_NOT_READY" "probe: 0xCF8 kept: yes" \
    "probe: platform module: table: EFI_SUCCESS" "probe: platform module: DisplayInit: EFI_NOT_READY" \
    "probe: graphics information HOB: no" "probe: verdict: passed"; do
  expect_line nostall.debug.txt "$line"
done

elapsed_ms=$((($(date +%s%N) - started) / 1000000))
echo "real firmware: $((elapsed_ms / 1000)).$(printf %03d $((elapsed_ms % 1000))) s (2 inserts, 3 boots)"
if [ $failures -ne 0 ]; then
  for f in stall.debug.txt nostall.debug.txt; do echo "--- $f"; cat "$f" 2>/dev/null || true; done
  exit 1
fi
echo "passed: every status as expected; the firmware reached its shell"
