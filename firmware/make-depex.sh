#!/usr/bin/env bash
# Writes the binary PEI dependency expression "GUID" (the module may run once
# the PPI with that GUID is installed): PUSH GUID, END, in the encoding of the
# PI standard (PUSH 0x02 followed by the 16 GUID bytes, END 0x08).
#
#   make-depex.sh XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX OUTPUT
set -euo pipefail
if [ $# -ne 2 ] || ! [[ $1 =~ ^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$ ]]; then
  echo "usage: $0 GUID OUTPUT (GUID as XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)" >&2
  exit 2
fi
hex=${1//-/}
# EFI_GUID layout: Data1 (4 bytes), Data2, Data3 (2 bytes each) little-endian,
# then Data4's 8 bytes in order.
order=(6 4 2 0 10 8 14 12 16 18 20 22 24 26 28 30)
bytes='\x02'
for i in "${order[@]}"; do
  bytes+="\\x${hex:$i:2}"
done
bytes+='\x08'
printf "$bytes" >"$2.tmp"
mv "$2.tmp" "$2"
