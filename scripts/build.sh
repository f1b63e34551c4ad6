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
cmake -S "$here" -B "$dir" -G Ninja -DKESTRIX_SDL3_PREFIX="$deps_dir/sdl3" "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir"
