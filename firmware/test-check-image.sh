#!/usr/bin/env bash
# Builds small images that each break one property check-image.sh guards and
# makes sure the check refuses every one of them (naming the property), and
# accepts the same image built right.
#
#   test-check-image.sh CLANG LLD_LINK OBJDUMP WORK_DIR
set -uo pipefail
clang=$1 lld_link=$2 objdump=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

flags=(--target=i686-pc-windows-msvc -std=c++20 -Os -ffreestanding -nostdlib -nostdinc++
       -fno-exceptions -fno-rtti -fno-stack-protector -mno-stack-arg-probe -msse2)

cat >module.cpp <<'EOF'
__attribute__((section("flstate"), used)) static int mCounter;
static const int mTable[] = {1, 2, 3};
__attribute__((section("flstate"), used)) const int *mPointer = mTable;  // needs a relocation
extern "C" unsigned Entry(void *, void *) { return (unsigned)(mCounter++ + *mPointer); }
EOF
cat >constructor.cpp <<'EOF'
static volatile int mSeed = 7;
int mComputed = mSeed * 3;  // dynamic initialisation: a static constructor
EOF
cat >imported.cpp <<'EOF'
extern "C" __declspec(dllimport) int ExternalService(void);
extern "C" int UsesImport(void) { return ExternalService(); }
EOF
cat >other.cpp <<'EOF'
extern "C" __declspec(dllexport) int ExternalService(void) { return 1; }
EOF

# A memory helper with streaming stores, with and without the store fence
# after them (and one that leaves early on a path past the fence).
for variant in fenced unfenced early; do
  cat >"$variant.cpp" <<EOF
#include <emmintrin.h>
__attribute__((section("flstate"), used)) static int mCounter;
extern "C" __attribute__((noinline)) void ZeroBlocks(__m128i *Block, unsigned Count, int Early) {
  for (unsigned Index = 0; Index < Count; Index++) _mm_stream_si128(Block + Index, _mm_setzero_si128());
  $( [ "$variant" = early ] && echo 'if (Early) return;' )
  $( [ "$variant" = unfenced ] || echo '_mm_sfence();' )
}
extern "C" unsigned Entry(void *Block, void *Count) {
  ZeroBlocks((__m128i *)Block, (unsigned)(unsigned long)Count, mCounter++);
  return 0;
}
EOF
  "$clang" "${flags[@]}" -c "$variant.cpp" -o "$variant.obj" || exit 1
done
"$clang" "${flags[@]}" -c module.cpp -o module.obj || exit 1
"$clang" "${flags[@]}" -c constructor.cpp -o constructor.obj || exit 1
"$clang" "${flags[@]}" -c imported.cpp -o imported.obj || exit 1
# Linking a library that exports the service also writes its import library.
"$clang" "${flags[@]}" -c other.cpp -o other.obj || exit 1
"$lld_link" /nologo /dll /noentry /nodefaultlib /out:other.dll /implib:imports.lib other.obj >/dev/null || exit 1

base=(/nologo /dll /driver /nodefaultlib /entry:Entry /base:0 /align:32 /filealign:32 /Brepro)
link() {  # link NAME [extra options and objects...]
  local name=$1
  shift
  "$lld_link" "${base[@]}" /map:"$name.map" /out:"$name.efi" "$@" >/dev/null 2>"$name.link.log"
}

status=0
expect() {  # expect pass|fail NAME PATTERN OBJECTS...
  local want=$1 name=$2 pattern=$3
  shift 3
  local output
  output=$(bash "$here/check-image.sh" "$objdump" "$name.efi" "$name.map" _Entry "$@" 2>&1)
  local rc=$?
  if [ "$want" = pass ] && [ $rc -ne 0 ]; then
    echo "FAIL $name: the check refused a sound image:"; echo "$output"; status=1
  elif [ "$want" = fail ] && [ $rc -eq 0 ]; then
    echo "FAIL $name: the check accepted a broken image:"; echo "$output"; status=1
  elif [ "$want" = fail ] && ! grep -q -- "$pattern" <<<"$output"; then
    echo "FAIL $name: refused, but not for '$pattern':"; echo "$output"; status=1
  else
    echo "ok   $name"
  fi
}

good=(/fixed:no /subsystem:efi_boot_service_driver /merge:flstate=.data)
link sound "${good[@]}" module.obj && expect pass sound "" module.obj
link fixed /fixed /subsystem:efi_boot_service_driver /merge:flstate=.data module.obj &&
  expect fail fixed "relocation" module.obj
link constructor "${good[@]}" module.obj constructor.obj &&
  expect fail constructor "static initialisers" module.obj constructor.obj
link imports "${good[@]}" module.obj imported.obj imports.lib &&
  expect fail imports "import" module.obj imported.obj
link unmerged /fixed:no /subsystem:efi_boot_service_driver module.obj &&
  expect fail unmerged "flstate" module.obj
link application /fixed:no /subsystem:efi_application /merge:flstate=.data module.obj &&
  expect fail application "subsystem" module.obj
link fenced "${good[@]}" fenced.obj && expect pass fenced "" fenced.obj
link unfenced "${good[@]}" unfenced.obj &&
  expect fail unfenced "_ZeroBlocks returns after the streaming store at 0x[0-9a-f]* without a store fence" unfenced.obj
link early "${good[@]}" early.obj && expect fail early "without a store fence" early.obj
link otherentry "${good[@]}" /entry:Entry module.obj && cp otherentry.map wrongsymbol.map && cp otherentry.efi wrongsymbol.efi &&
  sed -i 's/_Entry /_Other /' wrongsymbol.map && expect fail wrongsymbol "not in the map" module.obj

for log in *.link.log; do
  if [ -s "$log" ] && grep -qi error "$log"; then
    echo "FAIL link of ${log%.link.log}:"; cat "$log"; status=1
  fi
done
exit $status
