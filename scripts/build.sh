#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh <build-dir> [extra cmake arguments...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift
deps_dir="${KESTRIX_DEPS_DIR:-$HOME/.cache/kestrix-deps}"
launcher=()
# A compiler cache, where the machine has one, makes rebuilds of unchanged files free.
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# A cache left by a plain "cmake -S . -B build" (another generator, or a configure that failed before
# SDL3 was found) would refuse this configure for ever; it goes, keeping the cartridge digests.
cache="$dir/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$cache"; then
  for name in KESTRIX_ROM_SHA256 KESTRIX_ROM_CRC32; do
    value="$(sed -n "s/^$name:[A-Z]*=//p" "$cache")"
    if [ -n "$value" ] && ! printf '%s\n' "$@" | grep -q "^-D$name="; then set -- "$@" "-D$name=$value"; fi
  done
  echo "[build] $dir was configured by another generator; starting its configuration afresh" >&2
  rm -rf "$cache" "$dir/CMakeFiles"
fi
cmake -S "$here" -B "$dir" -G Ninja -DKESTRIX_SDL3_PREFIX="$deps_dir/sdl3" "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir"
