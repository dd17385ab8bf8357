#!/usr/bin/env bash
# Writes the binary PEI dependency expression "GUID AND GUID AND ..." (the
# module may run once every PPI with those GUIDs is installed) in the
# encoding of the PI standard: PUSH (0x02 followed by the 16 GUID bytes) for
# each GUID, AND (0x03) after each one past the first, END (0x08).
#
#   make-depex.sh GUID... OUTPUT     (GUID as XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)
set -euo pipefail
guid_pattern='^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$'
usage() {
  echo "usage: $0 GUID... OUTPUT (GUID as XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)" >&2
  exit 2
}
[ $# -ge 2 ] || usage
output=${!#}
guids=("${@:1:$#-1}")
# EFI_GUID layout: Data1 (4 bytes), Data2, Data3 (2 bytes each) little-endian,
# then Data4's 8 bytes in order.
order=(6 4 2 0 10 8 14 12 16 18 20 22 24 26 28 30)
bytes=''
count=0
for guid in "${guids[@]}"; do
  [[ $guid =~ $guid_pattern ]] || usage
  hex=${guid//-/}
  bytes+='\x02'
  for i in "${order[@]}"; do
    bytes+="\\x${hex:$i:2}"
  done
  count=$((count + 1))
  [ "$count" -gt 1 ] && bytes+='\x03'
done
bytes+='\x08'
printf "$bytes" >"$output.tmp"
mv "$output.tmp" "$output"
