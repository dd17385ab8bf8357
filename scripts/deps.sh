#!/usr/bin/env bash
# Installs the Debian packages the build needs beyond a fresh machine's C++
# toolchain: through apt-get when run as root, else names them exactly.
set -euo pipefail
packages=(cmake ninja-build g++ g++-multilib clang lld binutils
          googletest libgtest-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev
          libstb-dev edid-decode libunicorn-dev uefitool-cli liblzma-dev
          qemu-system-x86 ovmf-ia32 clang-tools cppcheck
          libpugixml-dev librsvg2-bin gtkwave)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 || {
    apt-get update >/dev/null && apt-get install -y --no-install-recommends "${missing[@]}"; }
else
  echo "missing packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
