#!/usr/bin/env bash
# Checks the properties a PEI core relies on when it loads the module image,
# and prints the image size. Fails (exit 1) naming every property that does
# not hold.
#
#   check-image.sh OBJDUMP IMAGE MAP ENTRY_SYMBOL OBJECT...
#
# OBJDUMP       binutils objdump (reads pei-i386 images and pe-i386 objects)
# IMAGE         the linked PE32 image
# MAP           the linker's map file of that link
# ENTRY_SYMBOL  the entry point's (decorated) symbol, e.g. _DisplayModuleEntry
# OBJECT...     the objects the image was linked from
set -uo pipefail

if [ $# -lt 5 ]; then
  echo "usage: $0 OBJDUMP IMAGE MAP ENTRY_SYMBOL OBJECT..." >&2
  exit 2
fi
objdump=$1 image=$2 map=$3 entry_symbol=$4
shift 4

failures=0
fail() {
  echo "image check: $(basename "$image"): $*" >&2
  failures=$((failures + 1))
}

headers=$("$objdump" -p "$image" 2>&1) || { fail "objdump cannot read the image: $headers"; exit 1; }
sections=$("$objdump" -h -w "$image" 2>&1) || { fail "objdump cannot read the sections: $sections"; exit 1; }

# Header field value (hex, without 0x) from objdump -p.
field() { awk -v name="$1" '$1 == name { print $2; exit }' <<<"$headers"; }
# Data directory entry N: "RVA SIZE".
directory() { awk -v n="$1" '$1 == "Entry" && $2 == n { print $3, $4; exit }' <<<"$headers"; }
# Section names of the image, one a line.
section_names=$(awk '$1 ~ /^[0-9]+$/ { print $2 }' <<<"$sections")

# --- PE32 for IA32 -----------------------------------------------------------
grep -q "file format pei-i386" <<<"$headers" || fail "not a pei-i386 image"
[ "$(field Magic)" = "010b" ] || fail "optional header magic is $(field Magic), expected 010b (PE32)"
[ "$(field Subsystem)" = "0000000b" ] ||
  fail "subsystem is $(field Subsystem), expected 0000000b (EFI boot service driver)"

# --- Entry point -------------------------------------------------------------
entry_rva=$(field AddressOfEntryPoint)
symbol_rva=$(awk -v s="$entry_symbol" '$2 == s { print $3; exit }' "$map")
if [ -z "$entry_rva" ] || [ $((16#$entry_rva)) -eq 0 ]; then
  fail "no entry point (AddressOfEntryPoint is ${entry_rva:-missing})"
elif [ -z "$symbol_rva" ]; then
  fail "entry symbol $entry_symbol is not in the map $(basename "$map")"
elif [ $((16#$entry_rva)) -ne $((16#$symbol_rva)) ]; then
  fail "AddressOfEntryPoint is 0x$entry_rva but $entry_symbol is at 0x$symbol_rva"
fi

# --- Base relocations ----------------------------------------------------------
read -r reloc_rva reloc_size <<<"$(directory 5)"
grep -qx '.reloc' <<<"$section_names" || fail "no .reloc section (the image could only load at its link address)"
if [ -z "${reloc_size:-}" ] || [ $((16#$reloc_size)) -eq 0 ]; then
  fail "base relocation directory is empty"
fi

# --- No imports, no thread-local storage -------------------------------------
read -r import_rva import_size <<<"$(directory 1)"
if [ -n "${import_size:-}" ] && [ $((16#$import_size)) -ne 0 ]; then
  fail "import directory present (0x$import_rva, 0x$import_size bytes): the image must link against nothing"
fi
grep -qx '.idata' <<<"$section_names" && fail "import section .idata present"
read -r iat_rva iat_size <<<"$(directory c)"
if [ -n "${iat_size:-}" ] && [ $((16#$iat_size)) -ne 0 ]; then
  fail "import address table present"
fi
read -r tls_rva tls_size <<<"$(directory 9)"
if [ -n "${tls_size:-}" ] && [ $((16#$tls_size)) -ne 0 ]; then
  fail "thread-local storage directory present"
fi

# --- No static constructors ----------------------------------------------------
# The image runs no initialisers: a constructor would never run. The linker
# folds .CRT$XC* into .rdata, so the objects are checked, and the image too.
while read -r name; do
  case "$name" in
    .CRT* | .ctors* | .init_array* | .tls*) fail "image section $name holds static initialisers" ;;
  esac
done <<<"$section_names"
for object in "$@"; do
  object_sections=$("$objdump" -h -w "$object" 2>&1) || { fail "objdump cannot read $object"; continue; }
  while read -r name size; do
    case "$name" in
      .CRT\$XC* | .CRT\$XI* | .ctors* | .init_array* | .tls*)
        if [ $((16#$size)) -ne 0 ]; then
          fail "$(basename "$object") has static initialisers (section $name, 0x$size bytes)"
        fi
        ;;
    esac
  done < <(awk '$1 ~ /^[0-9]+$/ { print $2, $3 }' <<<"$object_sections")
done

# --- Module state in a normal writable data section -------------------------
grep -qx 'flstate' <<<"$section_names" &&
  fail "module state kept its own section flstate instead of being merged into .data"
if grep -q ' flstate ' "$map"; then
  flstate_group=$(awk '$3 == "flstate" { split($1, a, ":"); print a[1]; exit }' "$map")
  data_group=$(awk '$3 == ".data" { split($1, a, ":"); print a[1]; exit }' "$map")
  [ "$flstate_group" = "$data_group" ] ||
    fail "module state (flstate) lies in image section $flstate_group, not in .data ($data_group)"
fi
while read -r name flags; do
  case "$name" in
    .data)
      case "$flags" in *READONLY*) fail ".data is read-only" ;; esac
      case "$flags" in *CODE*) fail ".data is executable" ;; esac
      ;;
    .text)
      case "$flags" in *READONLY*) ;; *) fail ".text is writable" ;; esac
      ;;
  esac
done < <(awk '$1 ~ /^[0-9]+$/ { name = $2; $1 = $2 = $3 = $4 = $5 = $6 = $7 = ""; print name, $0 }' <<<"$sections")

# --- Streaming stores end with a store fence ----------------------------------
# Non-temporal stores (movnt*) are weakly ordered: until a store fence, a
# later ordinary store (a register write that scans the frame out, say) may
# become visible before them. Every path of a function that issued one must
# pass an sfence (or mfence) before it returns. The image's code is split
# into functions by the map's public symbols in .text (a local helper counts
# with the public function before it) and read in address order: a return
# (or the function's end) after a streaming store without a fence between
# them is refused, naming the function and the store.
text_symbols=$(awk '$1 ~ /^0001:/ && $3 ~ /^[0-9a-fA-F]+$/ { print $3, $2 }' "$map" | sort)
disassembly=$("$objdump" -d --no-show-raw-insn "$image" 2>&1) || { fail "objdump cannot disassemble the image"; disassembly=""; }
streaming=$(awk -v symbols="$text_symbols" '
  function hex(text,   i, v) {
    v = 0; text = tolower(text)
    for (i = 1; i <= length(text); i++) v = v * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
    return v
  }
  BEGIN {
    n = split(symbols, lines, "\n")
    for (i = 1; i <= n; i++) {
      if (split(lines[i], f, " ") < 2) continue
      count++; start[count] = hex(f[1]); name[count] = f[2]
    }
    current = 0; at = 0; pending = ""
  }
  function owner(address,   i) {
    while (current < count && start[current + 1] <= address) current++
    return current
  }
  function close_function() {
    if (pending != "") print "function " name[at] " returns after the streaming store at 0x" pending " without a store fence"
    pending = ""
  }
  $1 ~ /^[0-9a-f]+:$/ {
    address = hex(substr($1, 1, length($1) - 1))
    fn = owner(address)
    if (fn != at) { close_function(); at = fn }
    if (at == 0) next
    instruction = $2
    if (instruction ~ /^movnt/) { if (pending == "") pending = substr($1, 1, length($1) - 1); stores++ }
    else if (instruction == "sfence" || instruction == "mfence") pending = ""
    else if (instruction ~ /^ret/) close_function()
  }
  END { close_function(); print "streaming stores: " stores + 0 }
' <<<"$disassembly")
while read -r finding; do
  case "$finding" in
    "streaming stores: "*) streaming_stores=${finding#streaming stores: } ;;
    ?*) fail "$finding" ;;
  esac
done <<<"$streaming"

if [ "$failures" -ne 0 ]; then
  echo "image check: $failures propert$([ "$failures" -eq 1 ] && echo y || echo ies) of $(basename "$image") failed" >&2
  exit 1
fi

size=$(stat -c %s "$image")
image_size=$((16#$(field SizeOfImage)))
printf 'image check: %s passed: %d bytes on disk, %d bytes loaded (entry 0x%s, %d relocation bytes, %d streaming stores fenced)\n' \
  "$(basename "$image")" "$size" "$image_size" "$entry_rva" "$((16#$reloc_size))" "${streaming_stores:-0}"
